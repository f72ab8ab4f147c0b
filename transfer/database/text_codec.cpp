/*
 * Converts text between the database's encoding and UTF-8 through iconv, and cuts byte strings
 * without splitting a character. The constructor sorts the encoding name into a family, and opens
 * two converters only when the encoding is not UTF-8. to_utf8 and from_utf8 hand their input to
 * the matching converter. cut uses the family alone to decide where characters end. Copying
 * reopens converters by encoding name rather than sharing descriptors.
 */
#include "transfer/database/text_codec.h"
#include "transfer/database/text_util.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace transfer {

/// One iconv conversion descriptor, closed with its owner.
class TextCodec::Converter {
public:
    // iconv_open takes the target first, so `to` comes before `from`; the error names whichever
    // side is not UTF-8.
    Converter(const std::string& from, const std::string& to) : handle_(iconv_open(to.c_str(), from.c_str())) {
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::invalid_argument("unknown text encoding '" + (from == "UTF-8" ? to : from) + "'");
    }
    ~Converter() { iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::string convert(std::string_view input, const char* fallback) {
        // Resets the shift state left by an earlier call, so each conversion starts fresh.
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        // Four output bytes per input byte plus slack covers most conversions without a regrow.
        out.resize(input.size() * 4 + 16);
        char* in_ptr = const_cast<char*>(input.data());
        size_t in_left = input.size();
        char* out_ptr = out.data();
        size_t out_left = out.size();
        // Resizing may move the buffer, so the write position is kept as an offset and rebuilt
        // afterwards.
        auto grow = [&](size_t at_least) {
            size_t used = static_cast<size_t>(out_ptr - out.data());
            out.resize(out.size() * 2 + at_least);
            out_ptr = out.data() + used;
            out_left = out.size() - used;
        };
        while (in_left > 0) {
            size_t r = iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left);
            // A result other than -1 means iconv consumed the whole input.
            if (r != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) {
                grow(0);
                continue;
            }
            // Invalid or truncated sequence: replace one byte and go on, so a log line is never lost.
            size_t fallback_len = std::char_traits<char>::length(fallback);
            if (out_left < fallback_len) grow(fallback_len);
            std::copy(fallback, fallback + fallback_len, out_ptr);
            out_ptr += fallback_len;
            out_left -= fallback_len;
            // Skips exactly one input byte, then resets the state so the next byte is converted
            // from a clean start.
            ++in_ptr;
            --in_left;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        // Trims the unused tail of the buffer.
        out.resize(static_cast<size_t>(out_ptr - out.data()));
        return out;
    }

private:
    iconv_t handle_;
};

TextCodec::TextCodec(std::string encoding) : encoding_(std::move(encoding)) {
    std::string name = upper_case(encoding_);
    // Names are upper-cased first, so "utf8" and "big5" match too; any unlisted name counts as
    // single-byte, which only changes how cut measures characters.
    if (name == "UTF-8" || name == "UTF8")
        family_ = Family::Utf8;
    else if (name == "CP950" || name == "BIG5" || name == "BIG-5" || name == "BIG5-HKSCS" || name == "CP936" ||
             name == "GBK" || name == "CP932" || name == "SJIS" || name == "CP949")
        family_ = Family::DoubleByte;
    else
        family_ = Family::SingleByte;
    if (family_ != Family::Utf8) {
        to_utf8_ = std::make_unique<Converter>(encoding_, "UTF-8");
        from_utf8_ = std::make_unique<Converter>("UTF-8", encoding_);
    }
}

TextCodec::~TextCodec() = default;

TextCodec::TextCodec(const TextCodec& other) : TextCodec(other.encoding_) {}

// The copy is built completely before any member changes, so if opening a converter throws, *this
// is left as it was.
TextCodec& TextCodec::operator=(const TextCodec& other) {
    if (this != &other) {
        TextCodec copy(other);
        encoding_ = std::move(copy.encoding_);
        family_ = copy.family_;
        to_utf8_ = std::move(copy.to_utf8_);
        from_utf8_ = std::move(copy.from_utf8_);
    }
    return *this;
}

std::string TextCodec::to_utf8(std::string_view bytes) const {
    if (family_ == Family::Utf8) return std::string(bytes);
    // When every byte is below 0x80 the converter is skipped and the bytes are returned as they
    // stand.
    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(bytes);
    return to_utf8_->convert(bytes, "\xEF\xBF\xBD");
}

std::string TextCodec::from_utf8(std::string_view utf8) const {
    if (family_ == Family::Utf8) return std::string(utf8);
    return from_utf8_->convert(utf8, "?");
}

std::string_view TextCodec::cut(std::string_view bytes, size_t max_bytes) const {
    if (bytes.size() <= max_bytes) return bytes;
    size_t end = 0;
    switch (family_) {
        case Family::SingleByte: end = max_bytes; break;
        case Family::DoubleByte: {
            // A lead byte (0x81..0xFE) always starts a two-byte character in these code pages.
            size_t i = 0;
            // Walks whole characters from the start. For A4 A4 41 with max_bytes 1, the lead byte
            // A4 needs 2 bytes, which exceeds 1, so end is 0.
            while (i < max_bytes) {
                unsigned char c = static_cast<unsigned char>(bytes[i]);
                size_t width = (c >= 0x81 && c <= 0xFE) ? 2 : 1;
                if (i + width > max_bytes) break;
                i += width;
            }
            end = i;
            break;
        }
        case Family::Utf8: {
            // bytes[max_bytes] exists because the size exceeds max_bytes; backing up over 10xxxxxx
            // continuation bytes lands on a lead byte. For C3 A9 with max_bytes 1, end becomes 0.
            end = max_bytes;
            while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
            break;
        }
    }
    return bytes.substr(0, end);
}

}  // namespace transfer
