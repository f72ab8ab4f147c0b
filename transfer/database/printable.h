#pragma once

#include <string>
#include <string_view>

namespace transfer {

/// `text` on one line: control characters (line breaks, tabs, escape…) are written as \n, \r, \t or \xNN,
/// so a value taken from a database can never split a log line or fake one. Other bytes pass unchanged.
std::string printable(std::string_view text);

}  // namespace transfer
