#pragma once

#include <set>

#include "app/cli/options.h"
#include "app/console/startup.h"

namespace cli {

/// Positions in the session's terminal list that `--terminals` names (all, none or machine numbers). A
/// machine number that MCH_ITEM does not hold raises app::StartupError.
std::set<int> chosen_terminals(const Options& options, const app::Session& session);

}  // namespace cli
