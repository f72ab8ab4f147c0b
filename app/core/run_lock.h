#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "transfer/database/unique_fd.h"

namespace core {

/// Another run holds the settings folder's lock. The message names the holding process.
class RunLockHeld : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One run at a time per settings folder: an advisory lock (flock) on "zendrel.lock" in the settings' state
/// folder (state_dir), held for as long as this object lives. The lock file records the holder's process number
/// and program name, so that a second run can say who holds it; the kernel releases the lock when the holder
/// ends, however it ends.
class RunLock {
public:
    /// Takes the lock in `state_dir` without waiting; throws RunLockHeld when another process holds it,
    /// std::runtime_error when the lock file cannot be opened. Creates no folder.
    RunLock(const std::filesystem::path& state_dir, const std::string& program);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    static constexpr const char* kFileName = "zendrel.lock";

private:
    transfer::UniqueFd fd_;
};

}  // namespace core
