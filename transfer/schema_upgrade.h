#pragma once

#include "transfer/run_context.h"

namespace transfer {

/// Brings the terminal's table layout up to what the transfers write: creates missing tables with their
/// keys and indexes and adds missing columns. On an up-to-date terminal it only reads the catalog.
/// A failing table probe or CREATE raises; column additions never do.
void upgrade_terminal_schema(RunContext& context);
/// The same for a bare terminal connection.
void upgrade_terminal_schema(Connection& terminal);

}  // namespace transfer
