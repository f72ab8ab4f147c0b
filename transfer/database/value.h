#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace transfer {

/// A scaled integer as NUMERIC/DECIMAL columns hold it: unscaled / 10^scale.
struct Decimal {
    std::int64_t unscaled = 0;
    int scale = 0;  ///< number of decimal places, 0..18
};

/// A typed database value. Text is kept as raw bytes in the database's own encoding.
class Value {
public:
    enum class Kind { Null, Integer, Decimal, Double, Text };

    /// NULL.
    Value() = default;
    Value(std::string text) : data_(std::move(text)) {}
    Value(std::string_view text) : data_(std::string(text)) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(double number) : data_(number) {}
    Value(std::int64_t number) : data_(number) {}
    Value(int number) : data_(static_cast<std::int64_t>(number)) {}
    Value(Decimal number) : data_(number) {}

    /// The kind of value held.
    Kind kind() const { return static_cast<Kind>(data_.index()); }
    /// True for NULL.
    bool is_null() const { return kind() == Kind::Null; }
    /// True for Integer, Decimal and Double.
    bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Decimal || kind() == Kind::Double; }

    /// Text form: NULL gives the empty text, numbers their shortest decimal form ("150", "99.4").
    std::string text() const;
    /// Numeric value as a double; NULL gives 0; text must denote a number (throws std::invalid_argument).
    double to_double() const;

    std::int64_t as_integer() const { return std::get<std::int64_t>(data_); }
    const Decimal& as_decimal() const { return std::get<Decimal>(data_); }
    double as_double() const { return std::get<double>(data_); }
    const std::string& as_text() const { return std::get<std::string>(data_); }

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, std::int64_t, Decimal, double, std::string> data_;
};

/// Shortest decimal text that reads back as the same double: 12.5 -> "12.5", 13 -> "13".
std::string shortest_decimal(double number);
/// Exact decimal text of a scaled integer without trailing zeros: 15000 scale 2 -> "150".
std::string decimal_text(const Decimal& number);
/// Parses a decimal number, allowing surrounding blanks; returns false for anything else (the empty text too).
bool parse_number(std::string_view text, double& out);

}  // namespace transfer
