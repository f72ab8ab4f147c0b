#pragma once

#include <string>
#include <vector>

namespace core {

/// Chosen by the first command-line argument, case ignored.
enum class AutomaticMode {
    Interactive,   ///< anything else, or no argument
    Local,         ///< "a" or "-a": feed this terminal's own database, then end
    AllTerminals,  ///< "as" or "-as": every terminal, every category, stay open
};

/// Looks at the first argument only (arguments without the program name).
AutomaticMode automatic_mode_from(const std::vector<std::string>& arguments);

}  // namespace core
