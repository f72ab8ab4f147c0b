#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/web/fleet_source.h"

namespace web {

/// The documents the console's pages read. Texts are UTF-8 and hold no secret; times are local with their
/// zone offset, as the history keeps them.

/// The fleet page: counts on top, then per terminal its store, machine number, address, state ("in_sync",
/// "changes_waiting", "failing", "never_fed", "not_compared"), last finished turn, a later failure with its
/// reason, entries per queue, the last verification and, while a run has it in flight, its category and rows.
nlohmann::json fleet_document(const FleetSnapshot& fleet, const FleetSource& source);

/// One terminal's page: its status as in the fleet, its last turns (with rows per category), its last
/// failures, its last verification's differences with sample keys, the activity lines of its last turns.
/// nullopt for a machine number MCH_ITEM does not hold.
std::optional<nlohmann::json> terminal_document(FleetSource& source, const std::string& machine_number);

/// The runs page: the last runs (start, end, purpose, mode, terminals done / failed / skipped) and the runs
/// under way in any process.
nlohmann::json runs_document(const std::filesystem::path& state_dir);

/// The data categories (number, caption from the category table) and the change queues, for the pages' texts.
nlohmann::json catalogue_document();

}  // namespace web
