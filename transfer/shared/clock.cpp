/*
 * Formats the current local date and time, or a given instant, as text. today_text and clock_text
 * read the clock anew on each call through local_now. iso8601_text appends the zone offset that
 * localtime_r reports for that instant.
 */
#include "transfer/shared/clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace transfer {
namespace {

// localtime_r fills a local struct, so calls share no static buffer; 40 bytes hold the short
// formats used here.
std::string local_text(std::time_t at, const char* format) {
    std::tm local{};
    localtime_r(&at, &local);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

std::string local_now(const char* format) { return local_text(std::time(nullptr), format); }

}  // namespace

std::string today_text() { return local_now("%Y/%m/%d"); }

std::string clock_text() { return local_now("%H:%M:%S"); }

std::string iso8601_text(std::chrono::system_clock::time_point at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Zone offsets stay within a day, so the hours fit two digits.
    int offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
    char sign = offset_minutes < 0 ? '-' : '+';
    offset_minutes = std::abs(offset_minutes) % (24 * 60);
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", sign, offset_minutes / 60, offset_minutes % 60);
    return std::string(text) + offset;
}

}  // namespace transfer
