#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/cli/options.h"

namespace cli {

/// The access code of the common parameters for this run, never echoed anywhere: --access-code, else the
/// content of the --access-code-file, else the systemd credential "access-code" ($CREDENTIALS_DIRECTORY, from
/// LoadCredential=), else none. One trailing line end of a file is not part of the code. Raises
/// std::runtime_error, naming the file but not its content, for a file that cannot be read, that others may
/// read or write (the message says chmod 600), or that holds no code.
std::optional<std::string> resolve_access_code(const Options& options);

/// The code held in `file`; with `owner_only` a file with any permission for group or others is refused.
std::string read_access_code_file(const std::filesystem::path& file, bool owner_only);

}  // namespace cli
