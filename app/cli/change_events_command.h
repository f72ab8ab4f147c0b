#pragma once

#include <string>

#include "transfer/database/connection.h"

namespace cli {

/// --install-change-events / --remove-change-events (`what`: "install" or "remove"): puts the head office's
/// change-queue triggers in place, or drops them, and says what it did (the DDL it ran) on standard output.
/// Returns the exit status.
int change_events_command(const std::string& what, transfer::Connection& head_office);

}  // namespace cli
