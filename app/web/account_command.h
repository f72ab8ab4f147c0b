#pragma once

#include <filesystem>

#include "app/cli/options.h"

namespace web {

/// `--console-account NAME --role R` (password from standard input, not echoed on a terminal, asked twice
/// there), `--remove-console-account NAME`, `--console-accounts`: the console's accounts in the state folder of
/// `config_dir`. Returns the exit status: 0 done, 2 refused (the message on standard error).
int manage_accounts(const cli::Options& options, const std::filesystem::path& config_dir);

}  // namespace web
