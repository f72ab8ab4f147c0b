/*
 * Keeps a settings file as a list of lines without their line ends. get() and set() scan those
 * lines on each call, and save() writes them back with the line end and final-newline state found
 * on load. Each section header decides which section the following key lines belong to; key lines
 * before any header belong to the empty section name. get() also records every question it is
 * asked in asked_.
 */
#include "app/core/ini_file.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "app/core/file_access.h"

#include "transfer/database/text_util.h"

namespace core {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Compares byte by byte, ignoring ASCII case; the unsigned char cast keeps bytes above 127
    // valid for tolower.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "[name]" gives name; anything else nullopt.
std::optional<std::string_view> section_of(std::string_view line) {
    line = transfer::trim_blanks(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[ Main ] x" this gives "Main": text after the ']' is ignored and blanks inside the
    // brackets are trimmed; "[]" gives an empty name.
    return transfer::trim_blanks(line.substr(1, close - 1));
}

bool is_comment(std::string_view line) {
    line = transfer::trim_blanks(line);
    // Blank lines count as comments, so callers skip them with the same test.
    return line.empty() || line.front() == ';' || line.front() == '#';
}

}  // namespace

IniFile IniFile::load(const std::filesystem::path& path) {
    IniFile file;
    file.path_ = path;
    std::optional<std::string> content = read_settings_file(path);
    // A missing file leaves no lines, the default CRLF line end and a final line end.
    if (!content) return file;
    const std::string& text = *content;
    // CRLF is kept when any line uses it or the file is empty; otherwise LF is used.
    file.line_end_ = text.find("\r\n") != std::string::npos || text.empty() ? "\r\n" : "\n";
    // For "a\nb" the lines are "a" and "b", and no final line end is written back; "a\r\n" gives
    // one line "a" and keeps its final line end.
    file.final_line_end_ = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only one trailing '\r' is dropped per line, so a file mixing CRLF and LF still splits on
        // '\n'.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        file.lines_.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return file;
}

std::vector<IniFile::Name> IniFile::names() const {
    std::vector<Name> found;
    std::string section;
    for (const std::string& line : lines_) {
        if (auto name = section_of(line)) {
            section = std::string(*name);
            found.push_back({section, {}});
            continue;
        }
        if (is_comment(line)) continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string_view key = transfer::trim_blanks(std::string_view(line).substr(0, equals));
        // A line whose key is blank, such as "=x", is not listed.
        if (!key.empty()) found.push_back({section, std::string(key)});
    }
    return found;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    // Each call is recorded, duplicates included, even when the key turns out to be missing.
    asked_.push_back({std::string(section), std::string(key)});
    bool inside = false;
    for (const std::string& line : lines_) {
        if (auto name = section_of(line)) {
            // Every header decides inside afresh, so a section spelled twice is searched in both
            // places and the first match in file order wins.
            inside = same_name(*name, section);
            continue;
        }
        if (!inside || is_comment(line)) continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (same_name(transfer::trim_blanks(std::string_view(line).substr(0, equals)), key)) {
            std::string_view value = transfer::trim_blanks(std::string_view(line).substr(equals + 1));
            // Windows drops one pair of quotes around a value.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            // "abc" in double or single quotes becomes abc; a lone quote or a mismatched pair
            // stays as written.
            return std::string(value);
        }
    }
    return std::nullopt;
}

std::string IniFile::get(std::string_view section, std::string_view key, std::string_view fallback) const {
    auto value = get(section, key);
    return value ? *value : std::string(fallback);
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    std::string entry = std::string(key) + "=" + std::string(value);
    bool inside = false;
    std::optional<size_t> section_end;  // index after the section's last non-blank line
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string& line = lines_[i];
        if (auto name = section_of(line)) {
            // Unlike get(), the search stops at the header that follows the first matching
            // section, so a later section of the same name is never changed.
            if (inside) break;
            inside = same_name(*name, section);
            if (inside) section_end = i + 1;
            continue;
        }
        if (!inside) continue;
        // section_end follows the last non-blank line, so a new key goes before the blank lines
        // that separate sections: in "[a]", "x=1", "", "[b]", adding y lands at index 2.
        if (!transfer::trim_blanks(line).empty()) section_end = i + 1;
        if (is_comment(line)) continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // For "Key = old" the line becomes "Key =new": the key's spelling and any blanks before
        // '=' stay as they were.
        if (same_name(transfer::trim_blanks(std::string_view(line).substr(0, equals)), key)) {
            // Keep the key's own spelling, replace only what follows '='.
            lines_[i] = line.substr(0, equals + 1) + std::string(value);
            return;
        }
    }
    if (section_end) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*section_end), entry);
        return;
    }
    // A blank line separates the new section from a non-blank last line.
    if (!lines_.empty() && !transfer::trim_blanks(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(entry);
    // Appending a section means the saved file always ends with a line end.
    final_line_end_ = true;
}

void IniFile::save() const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        text += lines_[i];
        if (i + 1 < lines_.size() || final_line_end_) text += line_end_;
    }
    // Binary mode writes line_end_ exactly as stored, with no translation of "\n".
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot write " + path_.string());
    out << text;
    if (!out) throw std::runtime_error("Cannot write " + path_.string());
}

}  // namespace core
