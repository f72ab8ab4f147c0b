#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/cli/watch.h"

namespace web {

/// `zendrel-cli --serve [ADDR:]PORT`: the fleet console, alone until a stop is requested, or beside continuous
/// mode when `watch` is given (one process does both). Listening anywhere but on loopback without TLS is refused
/// unless the settings say a proxy terminates it. Returns the exit status (128 + the signal); raises
/// std::runtime_error when it cannot start (the caller exits with status 2).
int serve(const std::string& listen, const std::filesystem::path& config_dir, app::Session& session,
          const std::string& terminal_database_path, const std::string& access_code, const transfer::StopRequest& stop,
          std::optional<cli::WatchSetup> watch);

}  // namespace web
