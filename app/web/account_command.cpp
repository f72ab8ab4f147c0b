#include "app/web/account_command.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "app/console/folders.h"
#include "app/web/accounts.h"

namespace web {
namespace {

// One line of standard input; on a terminal without echo, so the password never shows on the screen.
std::string read_password(const char* prompt) {
    bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::cerr << prompt << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << std::endl;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace

int manage_accounts(const cli::Options& options, const std::filesystem::path& config_dir) {
    try {
        app::require_config_dir(config_dir);
        Accounts accounts(app::state_dir(config_dir) / Accounts::kFileName);
        if (options.console_account) {
            std::string password = read_password("password: ");
            if (::isatty(STDIN_FILENO) && read_password("again: ") != password)
                throw AccountError("the two passwords differ");
            accounts.set(*options.console_account, *role_named(*options.role), password);
            std::cerr << "zendrel-cli: console account " << *options.console_account << " (" << *options.role
                      << ") saved" << std::endl;
        }
        if (options.remove_console_account) {
            if (!accounts.remove(*options.remove_console_account))
                throw AccountError("there is no console account " + *options.remove_console_account);
            std::cerr << "zendrel-cli: console account " << *options.remove_console_account << " removed" << std::endl;
        }
        if (options.console_accounts)
            for (const auto& [name, role] : accounts.list()) std::cout << name << "\t" << role_name(role) << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return 2;
    }
}

}  // namespace web
