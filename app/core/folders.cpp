/*
 * Decides where settings and state live from the executable's location and ZENDREL_HOME, and
 * compares folders by a normalised path or by identity so that different spellings match.
 * installed_executable drives the default settings folder. same_folder decides whether a settings
 * folder is the installed one and so keeps its state in the installed state folder.
 */
#include "app/core/folders.h"

#include <cstdlib>
#include <system_error>

#include "app/core/settings.h"

namespace core {
namespace {

// Absolute, without "." and "..", and without a trailing separator, so that spellings of one folder compare
// equal.
std::filesystem::path normal_form(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    // If the path cannot be made absolute, the given path is only tidied lexically.
    std::filesystem::path normal = (error ? folder : absolute).lexically_normal();
    // "/etc/zendrel/" normalises with an empty filename, so its parent "/etc/zendrel" is taken;
    // the root "/" is left as it is.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (normal_form(a) == normal_form(b)) return true;
    std::error_code error;
    // Catches links and other aliases, but only for existing paths; any error counts as a
    // different folder.
    return std::filesystem::equivalent(a, b, error);
}

}  // namespace

bool installed_executable(const std::filesystem::path& executable_dir) {
    std::filesystem::path folder = normal_form(executable_dir);
    if (folder.filename() != "bin") return false;
    std::filesystem::path prefix = folder.parent_path();
    // /usr from the package; /usr/local from a `cmake --install` with its default prefix.
    if (prefix.filename() == "local") prefix = prefix.parent_path();
    return prefix.filename() == "usr";
}

std::filesystem::path executable_dir(const char* argv0) {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path();
    if (argv0) return std::filesystem::absolute(argv0).parent_path();
    return std::filesystem::current_path();
}

std::filesystem::path default_config_dir_beside(const std::filesystem::path& executable_dir) {
    const char* home = std::getenv("ZENDREL_HOME");
    if (home && *home) return home;
    if (installed_executable(executable_dir)) return kInstalledSettingsDir;
    return executable_dir;
}

std::filesystem::path default_config_dir(const std::string& argv0) {
    return default_config_dir_beside(executable_dir(argv0.c_str()));
}

std::filesystem::path state_dir(const std::filesystem::path& config_dir) {
    // "/etc/zendrel/" and a link to /etc/zendrel both map to /var/lib/zendrel; "/srv/z" keeps its
    // state in "/srv/z".
    return same_folder(config_dir, kInstalledSettingsDir) ? kInstalledStateDir : config_dir;
}

void require_config_dir(const std::filesystem::path& config_dir) {
    std::error_code error;
    // Follows links, so a link to a folder is accepted. An error here counts as "not a folder",
    // and the exists check then picks which message to give.
    if (std::filesystem::is_directory(config_dir, error)) return;
    const std::string name = config_dir.string();
    const bool exists = std::filesystem::exists(config_dir, error);
    const std::string problem = exists ? " is not a folder" : " does not exist";
    throw StartupError(
        "設定資料夾 " + name + (exists ? " 不是資料夾" : " 不存在") + " (the settings folder " + name +
            problem +
            ": create it and put zendrel.ini and dbxconnections.ini there, or name the folder that "
            "holds them with --config-dir or ZENDREL_HOME)",
        true);
}

}  // namespace core
