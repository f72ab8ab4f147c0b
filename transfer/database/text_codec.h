#pragma once

#include <string>
#include <string_view>

namespace transfer {

/// The database's text encoding: raw bytes stay raw in the databases; only what a person reads is decoded.
class TextCodec {
public:
    /// `encoding` is an iconv name such as "CP950", "BIG5" or "UTF-8".
    explicit TextCodec(std::string encoding = "CP950");

    const std::string& encoding() const { return encoding_; }
    /// Database bytes to UTF-8 for the activity log; undecodable bytes become U+FFFD.
    std::string to_utf8(std::string_view bytes) const;
    /// UTF-8 to database bytes (unmappable characters become '?').
    std::string from_utf8(std::string_view utf8) const;
    /// Longest prefix of at most `max_bytes` bytes that does not end inside a multi-byte character.
    std::string_view cut(std::string_view bytes, size_t max_bytes) const;

private:
    enum class Family { SingleByte, DoubleByte, Utf8 };
    std::string encoding_;
    Family family_;
};

}  // namespace transfer
