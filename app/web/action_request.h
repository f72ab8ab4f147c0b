#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "app/web/console_runs.h"
#include "transfer/database/text_codec.h"

namespace web {

/// The most terminals one action may name.
inline constexpr int kMostTerminalsPerAction = 5000;

/// What an action posted to /api/runs asks for, checked whole before anything starts: a field of the wrong type,
/// an unknown field, a machine number that `terminals` (MCH_ITEM, database bytes that `codec` decodes) does not
/// hold or a category out of range raises std::invalid_argument with the reason, and nothing starts. Without
/// "categories", every category.
RunRequest read_action(const nlohmann::json& body, const std::vector<transfer::TerminalEntry>& terminals,
                       const transfer::TextCodec& codec);

}  // namespace web
