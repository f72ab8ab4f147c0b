#pragma once

// Reading settings files and using the files of a state folder, with messages that name the fix. The runs of a
// state folder (the service's, and any by hand) must all be its owner's: a lock or a history left by another
// user (root, as a rule) stops every later run with "Permission denied" until someone changes its owner.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core {

/// The owner's user id of `path` (not following a final link); nullopt when it cannot be looked at.
std::optional<uid_t> owner_of(const std::filesystem::path& path);

/// The login name of `uid`, or the number when the system has no name for it.
std::string user_name(uid_t uid);

/// After one of `files` in `folder` could not be opened: the first of them that belongs to someone else than the
/// folder's owner, with the chown that gives it back; else, for a program that runs as another user than the
/// folder's owner, the runuser command that runs it as that owner. Empty when neither is the case.
std::string ownership_fix(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);

/// Who may read `path`, from its owner, group and mode: "owner zendrel, mode 600: only zendrel may read it".
std::string who_may_read(const std::filesystem::path& path);

/// The whole content of the settings file `path`; nullopt when there is no such file. Any other failure (no
/// permission, a folder of that name, a read error) raises std::runtime_error "cannot read FILE: <reason>",
/// with who may read it when permission was refused.
std::optional<std::string> read_settings_file(const std::filesystem::path& path);

}  // namespace core
