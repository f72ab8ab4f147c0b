#pragma once

#include <string>
#include <string_view>

#include "transfer/database/text_codec.h"

namespace transfer {

/// A change queue's key for a machine number held as `bytes`: the bytes without trailing blanks (no decoding:
/// cheap enough for every terminal of every period of continuous mode).
std::string_view queue_key_of(std::string_view bytes);

/// A terminal's machine number (MCH_ITEM.MCH_NO, the key of every per-terminal change queue), taken apart once:
/// the head office's bytes as they stand (what SQL is given), the same without trailing blanks (what a change
/// queue's rows are grouped by, since a CHAR column pads them), and the decoded text that people, reports, the
/// run history and the console read. Two machine numbers, or a machine number and one typed by a person, are
/// the same when they differ only in trailing blanks, as SQL compares them.
class MachineNumber {
public:
    MachineNumber() = default;
    /// `bytes` in the database text encoding that `codec` decodes.
    MachineNumber(std::string bytes, const TextCodec& codec);

    /// As the head office holds it (database bytes).
    const std::string& bytes() const { return bytes_; }
    /// Without trailing blanks (database bytes): a change queue's key.
    std::string_view queue_key() const;
    /// Decoded, control characters escaped (UTF-8), trailing blanks kept as the history has always kept them.
    const std::string& text() const { return text_; }
    /// True when `typed` (UTF-8: a command line, a page, a file) names this machine number.
    bool named_by(std::string_view typed) const;

private:
    std::string bytes_;
    std::string text_;
};

}  // namespace transfer
