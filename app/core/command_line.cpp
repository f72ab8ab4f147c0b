/*
 * Maps the first command-line argument to an automatic mode after lower-casing it: "-AS" gives
 * AllTerminals, while "--a" or an unknown word gives Interactive.
 */
#include "app/core/command_line.h"

#include <cctype>

namespace core {

AutomaticMode automatic_mode_from(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return AutomaticMode::Interactive;
    std::string first = arguments.front();
    for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (first == "a" || first == "-a") return AutomaticMode::Local;
    if (first == "as" || first == "-as") return AutomaticMode::AllTerminals;
    return AutomaticMode::Interactive;
}

}  // namespace core
