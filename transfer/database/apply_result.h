#pragma once

#include <string>
#include <utility>

namespace transfer {

/// What became of one row write. A refusal (key clash, constraint, trigger, row no longer there) is no error,
/// yet it must never pass unnoticed: the type cannot be dropped without a word.
class [[nodiscard]] ApplyResult {
public:
    /// The row was written.
    static ApplyResult written() { return ApplyResult(true, {}); }
    /// The terminal refused the row; `reason` is the server's message.
    static ApplyResult refused(std::string reason) { return ApplyResult(false, std::move(reason)); }

    /// True when the row was written.
    explicit operator bool() const { return written_; }
    bool was_written() const { return written_; }
    /// Why the terminal refused the row; empty when it was written.
    const std::string& reason() const { return reason_; }

private:
    ApplyResult(bool written, std::string reason) : written_(written), reason_(std::move(reason)) {}
    bool written_;
    std::string reason_;
};

}  // namespace transfer
