#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

/// A settings file read and written the way Windows profile files are: values are taken as they stand
/// (a backslash is no escape), section and key names match without regard to case, CRLF or LF. Writing a
/// key keeps every other line of the file, comments included, byte for byte.
class IniFile {
public:
    /// Reads `path`; a missing file gives an empty one (it is created by save()). A file that exists but cannot be
    /// read raises std::runtime_error: "cannot read FILE: <the system's reason>", with who may read it.
    static IniFile load(const std::filesystem::path& path);

    /// A section header (empty `key`) or a key as the file spells it, with the section it stands in.
    struct Name {
        std::string section;
        std::string key;
    };
    /// Every section header and every key line of the file, in file order.
    std::vector<Name> names() const;
    /// Every section and key a get() asked for so far: the names the reader knows.
    const std::vector<Name>& asked() const { return asked_; }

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
    // Filled by the const get(): a record of the reader's questions, not part of the file's content. A file is
    // read by one thread.
    mutable std::vector<Name> asked_;
    std::string line_end_ = "\r\n";
    bool final_line_end_ = true;
};

}  // namespace core
