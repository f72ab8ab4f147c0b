#include "transfer/shared/clock.h"

#include <ctime>

namespace transfer {
namespace {

std::string local_now(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

}  // namespace

std::string today_text() { return local_now("%Y/%m/%d"); }

std::string clock_text() { return local_now("%H:%M:%S"); }

}  // namespace transfer
