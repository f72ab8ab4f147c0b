#pragma once

#include <set>

#include "transfer/database/reachability.h"

namespace transfer {

/// Descriptors of this process's open sockets.
std::set<int> open_sockets();

/// The one socket among those opened since `before` that is connected to `server`; -1 when there is none or
/// more than one (then nobody can say which is the attachment's link). Used where the client library has no
/// way of its own to close an attachment's link from another thread.
int new_link_to(const std::set<int>& before, const ServerAddress& server);

}  // namespace transfer
