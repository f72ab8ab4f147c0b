/*
 * Escapes text byte by byte. Bytes from 0x20 up, except DEL, are copied; line feed, carriage
 * return and tab get backslash forms. Any other byte becomes \x and two upper-case hex digits, so
 * byte 27 becomes \x1B.
 */
#include "transfer/database/printable.h"

namespace transfer {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                static constexpr char kHex[] = "0123456789ABCDEF";
                out += "\\x";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
            }
        }
    }
    return out;
}

}  // namespace transfer
