#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/cli/options.h"

namespace cli {

/// `--status`: one line (or with `--json` one JSON object) per chosen terminal of MCH_ITEM: its last finished
/// turn, a later failure with its reason, and the entries waiting for it in each change queue. Takes no run
/// lock and writes nothing; start-up errors are raised. Returns the exit status (0).
int show_status(const Options& options, const std::filesystem::path& config_dir);

}  // namespace cli
