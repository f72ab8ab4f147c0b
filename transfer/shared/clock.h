#pragma once

#include <chrono>
#include <string>

namespace transfer {

/// Today's local date as "YYYY/MM/DD", the form the databases' date columns hold; take it when a statement is
/// built, so a run that passes midnight uses the date of each statement.
std::string today_text();
/// The local time as "hh:nn:ss" (24-hour clock).
std::string clock_text();
/// `at` in local time as ISO 8601 with the zone's offset, "2026-03-01T14:03:07+08:00", so a reader elsewhere
/// knows the moment.
std::string iso8601_text(std::chrono::system_clock::time_point at);

}  // namespace transfer
