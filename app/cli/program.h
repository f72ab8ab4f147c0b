#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/core/startup.h"
#include "transfer/run/run.h"

namespace cli {

/// What zendrel-cli asks of the fleet console, which lives beside the CLI, not below it: the program's `main`
/// joins the two.
struct ConsoleCommands {
    OptionChecks checks;
    /// --console-account, --remove-console-account, --console-accounts on the state folder of `config_dir`;
    /// returns the exit status.
    std::function<int(const Options& options, const std::filesystem::path& config_dir)> manage_accounts;
    /// What --serve needs to serve the console.
    struct Serving {
        std::string listen;  ///< [ADDR:]PORT
        std::filesystem::path config_dir;
        core::Session& session;
        std::string terminal_database_path;
        std::string access_code;  ///< the service's own code for the common parameters of its runs
        const transfer::StopRequest& stop;
        /// Continuous mode in the same process (--watch beside --serve), run until a stop; none: serve alone.
        std::function<int()> beside;
    };
    /// --serve: serves until a stop is requested; returns the exit status, raises when it cannot start.
    std::function<int(const Serving& serving)> serve;
};

/// zendrel-cli: the arguments without the program's name, `program_path` as it was started (argv[0]).
/// Returns the exit status.
int run_program(const std::string& program_path, const std::vector<std::string>& arguments,
                const ConsoleCommands& console);

}  // namespace cli
