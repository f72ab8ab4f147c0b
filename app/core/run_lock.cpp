#include "app/core/run_lock.h"

#include "app/core/file_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace core {
namespace {

std::string holder_of(int fd) {
    char buffer[256] = {};
    ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    std::string text = got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "another process" : "process " + text;
}

}  // namespace

RunLock::RunLock(const std::filesystem::path& state_dir, const std::string& program) {
    std::filesystem::path path = state_dir / kFileName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno == ENOENT)
        throw std::runtime_error("the state folder " + state_dir.string() +
                                 " does not exist: create it, writable by the user that runs zendrel (the "
                                 "package and its service make it)");
    if (fd_ < 0) {
        int error = errno;
        std::string fix = error == EACCES || error == EPERM ? ownership_fix(state_dir, {path}) : std::string();
        throw std::runtime_error("cannot open the run lock " + path.string() + ": " + std::strerror(error) +
                                 (fix.empty() ? "" : "; " + fix));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        std::string holder = error == EWOULDBLOCK ? holder_of(fd_) : std::string();
        ::close(fd_);
        fd_ = -1;
        if (error != EWOULDBLOCK)
            throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(error));
        throw RunLockHeld("另一個傳送正在執行 (another run is under way: " + holder + " holds " + path.string() + ")");
    }
    std::string me = std::to_string(::getpid()) + " (" + program + ")\n";
    if (::ftruncate(fd_, 0) == 0) {
        ssize_t written = ::pwrite(fd_, me.data(), me.size(), 0);
        (void)written;  // the record only helps the message of a second run
    }
}

RunLock::~RunLock() {
    if (fd_ < 0) return;
    // The record goes before the lock, so nobody reads a stale holder.
    (void)!::ftruncate(fd_, 0);
    ::close(fd_);
}

}  // namespace core
