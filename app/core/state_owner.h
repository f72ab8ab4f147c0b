#pragma once

// A run by hand must leave the state folder (run lock, run history, log) usable by the service that owns it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core {

/// Before anything is opened or created: a program running as root on a state folder that belongs to another
/// user goes on as that user (its group and supplementary groups too), so that every file it leaves belongs to
/// the folder's owner; the line returned says so. A program running as another user than the owner of the
/// installed state folder is refused (StartupError) with the command that runs it as the owner:
/// `runuser -u OWNER -- ` and `arguments` (argv[0] first), the access code hidden. Any other case: nothing.
std::optional<std::string> run_as_state_owner(const std::filesystem::path& state_dir,
                                              const std::vector<std::string>& arguments);

/// The name of the system user this process runs as ("uid 1234" when it has none).
std::string system_user();

/// `arguments` as a shell command line, each word quoted where needed, the value of --access-code replaced by
/// CODE: the command a message may show.
std::string shown_command(const std::vector<std::string>& arguments);

}  // namespace core
