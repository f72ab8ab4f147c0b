/*
 * Carries out the account command against the accounts file in the state folder: save, then
 * remove, then list, each only when asked. Passwords come from standard input through
 * read_password, whose EchoOff guard hides the typing only when input is a terminal, so a piped
 * password is read as one plain line. Any exception, AccountError or another, becomes a message on
 * standard error and exit status 2.
 */
#include "app/web/account_command.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "app/core/folders.h"
#include "app/web/accounts.h"

namespace web {
namespace {

// Echo off for as long as it lives, when standard input is a terminal; back on however the reading ends.
class EchoOff {
public:
    // terminal_ is true only when both isatty and tcgetattr succeed, so the destructor restores
    // only settings that were actually read.
    EchoOff() : terminal_(::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!terminal_) return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    ~EchoOff() {
        if (terminal_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool terminal() const { return terminal_; }

private:
    termios saved_{};
    bool terminal_;
};

// One line of standard input; on a terminal without echo, so the password never shows on the screen.
std::string read_password(const char* prompt) {
    std::string password;
    {
        EchoOff echo_off;
        // The prompt goes to standard error, which leaves standard output free for the account
        // list.
        if (echo_off.terminal()) std::cerr << prompt << std::flush;
        std::getline(std::cin, password);
        if (echo_off.terminal()) std::cerr << std::endl;
    }
    // Drops a carriage return left by a CRLF line ending, so it never becomes part of the
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace

int manage_accounts(const AccountCommand& command, const std::filesystem::path& config_dir) {
    try {
        core::require_config_dir(config_dir);
        Accounts accounts(core::state_dir(config_dir) / Accounts::kFileName);
        if (command.save) {
            // An absent role becomes the empty name, which role_named rejects.
            std::optional<Role> role = role_named(command.role.value_or(""));
            if (!role) throw AccountError("a console account needs the role viewer or operator");
            std::string password = read_password("password: ");
            if (::isatty(STDIN_FILENO) && read_password("again: ") != password)
                throw AccountError("the two passwords differ");
            accounts.set(*command.save, *role, password);
            std::cerr << "zendrel-cli: console account " << *command.save << " (" << *command.role
                      << ") saved" << std::endl;
        }
        if (command.remove) {
            if (!accounts.remove(*command.remove))
                throw AccountError("there is no console account " + *command.remove);
            std::cerr << "zendrel-cli: console account " << *command.remove << " removed" << std::endl;
        }
        if (command.list)
            for (const auto& [name, role] : accounts.list()) std::cout << name << "\t" << role_name(role) << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return 2;
    }
}

}  // namespace web
