/*
 * Lets only one run at a time use a state folder: the constructor opens or creates the lock file,
 * takes an exclusive flock without waiting and writes its process number and program name into the
 * file. The destructor empties that record. A second run that finds the lock taken reads the
 * record back through holder_of to name the holder.
 */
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

// Reads at most 255 bytes from offset 0 and drops trailing line ends, so "4711 (x)\n" becomes
// "process 4711 (x)"; an empty or unreadable record gives "another process".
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
    // O_CREAT makes the file but no folder. O_CLOEXEC keeps programs started through exec from
    // inheriting the descriptor and holding the lock after this process ends.
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd_.get() < 0 && errno == ENOENT)
        throw std::runtime_error("the state folder " + state_dir.string() +
                                 " does not exist: create it, writable by the user that runs zendrel (the "
                                 "package and its service make it)");
    if (fd_.get() < 0) {
        int error = errno;
        std::string fix = error == EACCES || error == EPERM ? ownership_fix(state_dir, {path}) : std::string();
        throw std::runtime_error("cannot open the run lock " + path.string() + ": " + std::strerror(error) +
                                 (fix.empty() ? "" : "; " + fix));
    }
    // LOCK_NB fails at once with EWOULDBLOCK instead of waiting; the holder is read before the
    // close because reading needs the descriptor.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        std::string holder = error == EWOULDBLOCK ? holder_of(fd_.get()) : std::string();
        fd_.close();
        if (error != EWOULDBLOCK)
            throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(error));
        throw RunLockHeld("另一個傳送正在執行 (another run is under way: " + holder + " holds " + path.string() + ")");
    }
    std::string me = std::to_string(::getpid()) + " (" + program + ")\n";
    // Emptying first leaves no tail of a longer earlier record.
    if (::ftruncate(fd_.get(), 0) == 0) {
        ssize_t written = ::pwrite(fd_.get(), me.data(), me.size(), 0);
        (void)written;  // the record only helps the message of a second run
    }
}

RunLock::~RunLock() {
    // The record goes before the lock (which closing the descriptor lets go of), so nobody reads a stale holder.
    if (fd_.get() >= 0) (void)!::ftruncate(fd_.get(), 0);
}

}  // namespace core
