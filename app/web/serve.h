#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/core/startup.h"
#include "transfer/run/run.h"

namespace web {

/// What the console needs to serve: where to listen, the session start-up made, how its runs reach the
/// terminals, and what else runs in the same process.
struct ServeSetup {
    std::string listen;  ///< [ADDR:]PORT
    std::filesystem::path config_dir;
    core::Session& session;
    std::string terminal_database_path;
    std::string access_code;  ///< the service's own code for the common parameters (never typed into a page)
    const transfer::StopRequest& stop;
    /// Runs in the same process until a stop (continuous mode beside the console) and gives the exit status;
    /// none: the console serves alone.
    std::function<int()> beside;
};

/// `zendrel-cli --serve [ADDR:]PORT`: the fleet console, alone until a stop is requested, or beside what
/// `setup.beside` runs. Listening anywhere but on loopback without TLS is refused unless the settings say a proxy
/// terminates it. Returns the exit status (128 + the signal); raises std::runtime_error when it cannot start (the
/// caller exits with status 2).
int serve(const ServeSetup& setup);

}  // namespace web
