#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace transfer {

/// The database's text encoding: raw bytes stay raw in the databases; only what a person reads is decoded.
/// A codec keeps its converters open and is used by one thread at a time (each connection has its own); a copy
/// opens converters of its own.
class TextCodec {
public:
    /// `encoding` is an iconv name such as "CP950", "BIG5" or "UTF-8". An encoding that the system does not
    /// know raises std::invalid_argument naming it.
    explicit TextCodec(std::string encoding = "CP950");
    ~TextCodec();
    TextCodec(const TextCodec& other);
    TextCodec& operator=(const TextCodec& other);

    const std::string& encoding() const { return encoding_; }
    /// Database bytes to UTF-8 for the activity log; undecodable bytes become U+FFFD.
    std::string to_utf8(std::string_view bytes) const;
    /// UTF-8 to database bytes (unmappable characters become '?').
    std::string from_utf8(std::string_view utf8) const;
    /// Longest prefix of at most `max_bytes` bytes that does not end inside a multi-byte character.
    std::string_view cut(std::string_view bytes, size_t max_bytes) const;

private:
    enum class Family { SingleByte, DoubleByte, Utf8 };
    class Converter;
    std::string encoding_;
    Family family_;
    // Opened once per codec; conversion changes their shift state, which is no observable state of the codec.
    std::unique_ptr<Converter> to_utf8_;
    std::unique_ptr<Converter> from_utf8_;
};

}  // namespace transfer
