// zendrel-cli: the headless front end, with the fleet console beside it in the same program. The two know
// nothing of each other; this is the one place that joins them.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli/program.h"
#include "app/web/account_command.h"
#include "app/web/accounts.h"
#include "app/web/console_settings.h"
#include "app/web/serve.h"

int main(int argc, char** argv) {
    cli::ConsoleCommands console;
    console.checks.role_known = [](const std::string& role) { return web::role_named(role).has_value(); };
    console.checks.listen_address_problem = [](const std::string& listen) -> std::optional<std::string> {
        try {
            web::parse_listen_address(listen);
            return std::nullopt;
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
    };
    console.manage_accounts = [](const cli::Options& options, const std::filesystem::path& config_dir) {
        return web::manage_accounts(
            {options.console_account, options.role, options.remove_console_account, options.console_accounts},
            config_dir);
    };
    console.serve = [](const cli::ConsoleCommands::Serving& serving) {
        return web::serve({serving.listen, serving.config_dir, serving.session, serving.terminal_database_path,
                           serving.access_code, serving.stop, serving.beside});
    };
    return cli::run_program(argv[0], std::vector<std::string>(argv + 1, argv + argc), console);
}
