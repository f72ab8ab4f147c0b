#include "app/core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <iostream>
#include <stdexcept>

namespace core {
namespace {

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

LogFile::LogFile(const std::string& path) : path_(path) { open(); }

// Owner-only from the first byte: the file carries store data and reasons, and is never meant for others. A
// log folder that hands its group to new files (set-group-ID, as /var/log/zendrel does for the group adm, like
// Debian's own logs) lets that group read them too.
void LogFile::open() {
    struct stat folder {};
    const std::string parent = std::filesystem::absolute(path_).parent_path().string();
    const mode_t mode = ::stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISGID) ? 0640 : 0600;
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot open the log file " + path_ + ": " + std::strerror(errno));
    fd_.reset(fd);
    // A file that ends inside a line (an older program's fragment) gets its next line on a line of its own.
    fresh_line_needed_ = false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        char last = '\n';
        fresh_line_needed_ = ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
    }
}

void LogFile::reopen() {
    if (!path_.empty()) open();
}

void LogFile::write(const std::string& line) {
    if (fd_.get() < 0) return;
    const std::string text = (fresh_line_needed_ ? "\n" : "") + timestamp() + " " + line + "\n";
    size_t written = 0;
    std::string reason;
    while (written < text.size()) {
        ssize_t n = ::write(fd_.get(), text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            reason = n < 0 ? std::strerror(errno) : "the file took no more bytes";
            break;
        }
    }
    if (written == text.size()) {
        fresh_line_needed_ = false;
        return;
    }
    if (written > 0) {
        // Part of the line went in: taken out again, or the next line is glued to it.
        struct stat info {};
        bool taken_back = ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode) &&
                          ::ftruncate(fd_.get(), info.st_size - static_cast<off_t>(written)) == 0;
        if (!taken_back) fresh_line_needed_ = true;
    }
    lost(reason);
}

void LogFile::lost(const std::string& reason) {
    // Once: on a full disk nearly every line fails, and standard error is for the reasons of the run.
    if (lost_lines_++ > 0) return;
    std::cerr << "zendrel-cli: cannot write the log file " << path_ << ": " << reason
              << "; lines are missing from it from now on" << std::endl;
}

}  // namespace core
