#pragma once

#include <filesystem>
#include <optional>

namespace core {

/// Continuous mode's sign of life in the state folder: a file it touches after every round, so that the console
/// (often another process) can tell when the change queues were last looked at. A file that cannot be touched
/// costs that sign only.
void mark_watch_round(const std::filesystem::path& state_dir);

/// When continuous mode last finished a round here (seconds since 1970), or nothing when none ever ran.
std::optional<long long> last_watch_round(const std::filesystem::path& state_dir);

/// The file's name in the state folder.
inline constexpr const char* kWatchHeartbeatFile = "zendrel-watch.alive";

}  // namespace core
