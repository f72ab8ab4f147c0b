#pragma once

#include <string>

namespace transfer {

/// Today's local date as "YYYY/MM/DD", the form the databases' date columns hold; take it when a statement is
/// built, so a run that passes midnight uses the date of each statement.
std::string today_text();
/// The local time as "hh:nn:ss" (24-hour clock).
std::string clock_text();

}  // namespace transfer
