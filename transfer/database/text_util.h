#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace transfer {

/// ASCII upper case, as database names are compared.
inline std::string upper_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

/// `text` without leading and trailing blanks, tabs and line ends.
inline std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace transfer
