#pragma once

// Where the program finds its settings and keeps its state. Run from a build or an unpacked folder, both sit
// beside the executable. Installed (the executable in a usr/bin folder), the settings are
// /etc/zendrel and the state /var/lib/zendrel: a program folder is no place for either, and the service may
// write only its state folder.

#include <filesystem>

namespace core {

inline const std::filesystem::path kInstalledSettingsDir = "/etc/zendrel";
inline const std::filesystem::path kInstalledStateDir = "/var/lib/zendrel";

/// True for an executable in a folder usr/bin or usr/local/bin: installed by the package (also into a scratch
/// root) or by `cmake --install`.
bool installed_executable(const std::filesystem::path& executable_dir);

/// The folder of the running executable.
std::filesystem::path executable_dir(const char* argv0);

/// Folder of the settings files when none is named: $ZENDREL_HOME, else /etc/zendrel for an installed
/// executable, else the executable's own folder.
std::filesystem::path default_config_dir_beside(const std::filesystem::path& executable_dir);
/// The same for the program started as `argv0`.
std::filesystem::path default_config_dir(const std::string& argv0);

/// Folder of the run's state (the run lock, the run history) for the settings in `config_dir`: the installed
/// settings folder keeps its state in /var/lib/zendrel, any other settings folder keeps it beside its files.
/// Never created here: the package and the service manager make /var/lib/zendrel.
std::filesystem::path state_dir(const std::filesystem::path& config_dir);

/// Raises StartupError (shown) when `config_dir` is not an existing folder, saying what to do.
void require_config_dir(const std::filesystem::path& config_dir);

}  // namespace core
