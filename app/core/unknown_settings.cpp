/*
 * Compares the section and key names found in a settings file with those its reader asked for plus
 * the extra known names, and appends a notice for each unknown one with the closest known name as
 * a hint. Case is ignored throughout, and closeness is an edit distance between lowercased names
 * that counts a swap of neighbours as one edit. An unknown section is reported once, and in a
 * shared file only when it is a near miss of a known section.
 */
#include "app/core/unknown_settings.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "transfer/database/printable.h"

namespace core {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    // Goes through unsigned char so bytes above 127 reach tolower as non-negative values.
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Edits (insert, delete, replace, swap of neighbours) between two names, case ignored.
size_t distance(std::string_view first, std::string_view second) {
    const std::string a = lower(first), b = lower(second);
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // A swap of neighbours counts as one edit: "Tiemout" against "timeout" gives 1, where
            // insert, delete and replace alone would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::optional<std::string> nearest(std::string_view name, const std::vector<std::string>& known) {
    std::optional<std::string> best;
    // Only a strictly smaller distance replaces the best, so ties keep the earlier candidate; an
    // empty list gives nullopt.
    size_t best_distance = 0;
    for (const std::string& candidate : known) {
        size_t d = distance(name, candidate);
        if (!best || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    return best;
}

bool same(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// A likely typing error of a known name: a few edits, fewer than half its letters.
bool near_miss(std::string_view name, const std::vector<std::string>& known) {
    for (const std::string& candidate : known) {
        size_t d = distance(name, candidate);
        // For "Port" (4 letters) a distance of 2 fails because 4 < 4 is false, while a distance of
        // 1 passes; short names need a closer spelling.
        if (d <= 2 && d * 2 < candidate.size()) return true;
    }
    return false;
}

}  // namespace

void name_unknown_settings(const IniFile& file, const std::filesystem::path& path, const KnownNames& known,
                           std::vector<std::string>& notices) {
    // Sections are collected once each, case ignored, from these names, so any key asked in a
    // section makes that section known.
    std::vector<IniFile::Name> names = file.asked();
    names.insert(names.end(), known.also_known.begin(), known.also_known.end());
    std::vector<std::string> sections;
    for (const IniFile::Name& name : names)
        if (std::none_of(sections.begin(), sections.end(), [&](const std::string& s) { return same(s, name.section); }))
            sections.push_back(name.section);
    auto known_section = [&](const std::string& section) {
        return std::any_of(sections.begin(), sections.end(), [&](const std::string& s) { return same(s, section); });
    };
    auto shown = [](const std::string& name) { return transfer::printable(name); };

    for (const IniFile::Name& found : file.names()) {
        // A name with an empty key stands for a section line; the others are keys.
        if (found.key.empty()) {
            if (known_section(found.section)) continue;
            if (!known.every_section_is_ours && !near_miss(found.section, sections)) continue;
            notices.push_back(path.string() + ": [" + shown(found.section) +
                              "] is not a section zendrel knows (nearest: [" + nearest(found.section, sections).value_or("") +
                              "]); its lines are ignored");
            continue;
        }
        // Lines before any section, and the keys of an unknown section (named once, above), are not named again.
        if (found.section.empty() || !known_section(found.section)) continue;
        std::vector<std::string> keys;
        // Rebuilt for each found key from the keys of its own section, so nearest suggests only
        // keys of that section.
        for (const IniFile::Name& name : names)
            if (same(name.section, found.section)) keys.push_back(name.key);
        if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return same(k, found.key); })) continue;
        notices.push_back(path.string() + ": [" + shown(found.section) + "] " + shown(found.key) +
                          " is not a setting zendrel knows (nearest: " + nearest(found.key, keys).value_or("") +
                          "); it is ignored");
    }
}

}  // namespace core
