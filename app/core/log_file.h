#pragma once

#include <string>

#include "transfer/database/unique_fd.h"

namespace core {

/// An optional log file: dated activity and detail lines appended, created readable by its owner only. Each
/// line goes in with one checked write: a line that does not fit (a full disk) is taken back out rather than
/// left as a fragment, and the first such loss is said on standard error (path and reason); the next line
/// always starts on a line of its own, also after a fragment an earlier program left. Used from one thread at a
/// time.
class LogFile {
public:
    LogFile() = default;
    /// Opens (or creates with mode 0600) `path` for appending; throws std::runtime_error naming the file.
    explicit LogFile(const std::string& path);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    /// "YYYY-MM-DD hh:mm:ss <line>", when a file is open.
    void write(const std::string& line);
    /// Opens the file's path anew, so that a program that runs for weeks follows a log rotated under it; when
    /// that fails the file open so far stays in use. Throws std::runtime_error naming the file then.
    void reopen();
    /// Lines that did not reach the file whole since it was opened.
    int lost_lines() const { return lost_lines_; }

private:
    std::string path_;
    transfer::UniqueFd fd_;
    bool fresh_line_needed_ = false;  // the file ends inside a line
    int lost_lines_ = 0;

    void open();
    void lost(const std::string& reason);
};

}  // namespace core
