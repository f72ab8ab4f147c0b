/*
 * Keeps continuous mode's heartbeat as the modification time of one file in the state folder:
 * marking sets it to now, reading returns its seconds.
 */
#include "app/core/watch_heartbeat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "transfer/database/unique_fd.h"

namespace core {

void mark_watch_round(const std::filesystem::path& state_dir) {
    const std::filesystem::path file = state_dir / kWatchHeartbeatFile;
    // O_NOFOLLOW refuses a symbolic link at that name; a failed open skips the mark without
    // reporting it.
    transfer::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() >= 0) (void)::futimens(fd.get(), nullptr);
}

std::optional<long long> last_watch_round(const std::filesystem::path& state_dir) {
    struct stat info {};
    if (::stat((state_dir / kWatchHeartbeatFile).c_str(), &info) != 0) return std::nullopt;
    return static_cast<long long>(info.st_mtim.tv_sec);
}

}  // namespace core
