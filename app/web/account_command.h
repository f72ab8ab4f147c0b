#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace web {

/// What an account command asks for; each part that is given is done, in this order.
struct AccountCommand {
    std::optional<std::string> save;    ///< --console-account NAME: add it or give it a new role and password
    std::optional<std::string> role;    ///< --role viewer|operator, with `save`
    std::optional<std::string> remove;  ///< --remove-console-account NAME
    bool list = false;                  ///< --console-accounts
};

/// `--console-account NAME --role R` (password from standard input, not echoed on a terminal, asked twice
/// there), `--remove-console-account NAME`, `--console-accounts`: the console's accounts in the state folder of
/// `config_dir`. Returns the exit status: 0 done, 2 refused (the message on standard error).
int manage_accounts(const AccountCommand& command, const std::filesystem::path& config_dir);

}  // namespace web
