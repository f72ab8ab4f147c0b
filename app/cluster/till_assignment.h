#pragma once

// Which live host serves which till: rendezvous hashing of the machine number, so that a host coming or going
// moves only the tills it gains or loses (about one in N), and every host reaches the same answer from the same
// list of live hosts without asking another.

#include <map>
#include <set>
#include <string>

namespace cluster {

/// A store pinned to a host ([cluster] Pin.<store code>=<host>): its tills go to that host while it is live, and
/// are shared out like the rest while it is not.
using StorePins = std::map<std::string, std::string>;

/// The live host that should serve the till `machine_number` of store `store_code`; empty when no host is live.
std::string owner_of(const std::string& machine_number, const std::string& store_code,
                     const std::set<std::string>& live_hosts, const StorePins& pins);

}  // namespace cluster
