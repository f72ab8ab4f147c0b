/*
 * Turns typed database values into text and doubles, parses numbers, and compares values.
 * Value::text and Value::to_double switch on the held kind. Decimals are rendered exactly from
 * their scaled integer, and doubles use their shortest round-trip form in fixed notation.
 */
#include "transfer/database/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace transfer {

std::string shortest_decimal(double number) {
    if (number == 0) return "0";  // also turns -0 into "0"
    char buffer[64];
    // Without a format, to_chars gives the shortest text that reads back as the same double.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string text(buffer, result.ptr);
    // to_chars may pick exponent form for very large or small magnitudes; databases and people read fixed form.
    if (text.find('e') != std::string::npos) {
        // For example, 1e20 is rewritten as "100000000000000000000".
        result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
        text.assign(buffer, result.ptr);
    }
    return text;
}

std::string decimal_text(const Decimal& number) {
    bool negative = number.unscaled < 0;
    // Work on the magnitude as unsigned so INT64_MIN does not overflow.
    std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(number.unscaled) + 1 : static_cast<std::uint64_t>(number.unscaled);
    std::string digits = std::to_string(magnitude);
    if (number.scale > 0) {
        // Pads with leading zeros so a digit stays before the point. For -5 at scale 3, "5"
        // becomes "0005", then "0.005", then "-0.005".
        if (digits.size() <= static_cast<size_t>(number.scale))
            digits.insert(0, static_cast<size_t>(number.scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(number.scale), ".");
        while (digits.back() == '0') digits.pop_back();
        if (digits.back() == '.') digits.pop_back();
    }
    if (negative && digits != "0") digits.insert(0, "-");
    return digits;
}

bool parse_number(std::string_view text, double& out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return false;
    // from_chars does not accept a leading '+', so one is removed here.
    if (text.front() == '+') text.remove_prefix(1);
    auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be consumed. The isfinite check rejects "inf" and "nan", which
    // from_chars would otherwise accept.
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(out);
}

std::string Value::text() const {
    switch (kind()) {
        case Kind::Null: return {};
        case Kind::Integer: return std::to_string(as_integer());
        case Kind::Decimal: return decimal_text(as_decimal());
        case Kind::Double: return shortest_decimal(as_double());
        case Kind::Text: return as_text();
    }
    return {};
}

double Value::to_double() const {
    switch (kind()) {
        case Kind::Null: return 0;
        case Kind::Integer: return static_cast<double>(as_integer());
        case Kind::Decimal: {
            // For unscaled 15000 at scale 2, this gives 15000 / 100 = 150.0.
            double value = static_cast<double>(as_decimal().unscaled);
            return value / std::pow(10.0, as_decimal().scale);
        }
        case Kind::Double: return as_double();
        case Kind::Text: {
            double value = 0;
            if (!parse_number(as_text(), value)) throw std::invalid_argument("'" + as_text() + "' is not a number");
            return value;
        }
    }
    return 0;
}

bool operator==(const Value& a, const Value& b) {
    // Equality is strict about kind: Integer 150 and Decimal 15000 at scale 2 differ. Decimal 150
    // at scale 0 also differs from 1500 at scale 1.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Value::Kind::Null: return true;
        case Value::Kind::Integer: return a.as_integer() == b.as_integer();
        case Value::Kind::Decimal:
            return a.as_decimal().unscaled == b.as_decimal().unscaled && a.as_decimal().scale == b.as_decimal().scale;
        case Value::Kind::Double: return a.as_double() == b.as_double();
        case Value::Kind::Text: return a.as_text() == b.as_text();
    }
    return false;
}

}  // namespace transfer
