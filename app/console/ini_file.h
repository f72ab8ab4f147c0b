#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

/// A settings file read and written the way Windows profile files are: values are taken as they stand
/// (a backslash is no escape), section and key names match without regard to case, CRLF or LF. Writing a
/// key keeps every other line of the file, comments included, byte for byte.
class IniFile {
public:
    /// Reads `path`; a missing file gives an empty one (it is created by save()).
    static IniFile load(const std::filesystem::path& path);

    /// Value of a key, trimmed of surrounding blanks; nullopt when the section or key is missing.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    std::string get(std::string_view section, std::string_view key, std::string_view fallback) const;
    /// Sets a key, adding the section or key when missing.
    void set(std::string_view section, std::string_view key, std::string_view value);
    /// Writes the file back.
    void save() const;

private:
    std::filesystem::path path_;
    std::vector<std::string> lines_;  // without their line ends
    std::string line_end_ = "\r\n";
    bool final_line_end_ = true;
};

}  // namespace app
