#pragma once

#include <set>

#include "app/cli/options.h"
#include "app/core/startup.h"

namespace cli {

/// Positions in the session's terminal list that `--terminals` names (all, none or machine numbers). A
/// machine number that MCH_ITEM does not hold raises core::StartupError.
std::set<int> chosen_terminals(const Options& options, const core::Session& session);

}  // namespace cli
