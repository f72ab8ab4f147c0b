/*
 * Turns head-office numbers into fixed-format price texts. number_of reads a field leniently.
 * fixed_text rounds the shortest decimal digits as a string, and rounded_text and padded_text are
 * thin shapes over it.
 */
#include "transfer/merchandise/price_texts.h"

#include <cmath>

namespace transfer::merchandise {

double number_of(const Value& field) {
    double number = 0;
    if (!parse_number(field.text(), number)) return 0;
    return number;
}

std::string fixed_text(double number, int places, int width) {
    if (!std::isfinite(number)) number = 0;
    // Round the decimal digits a person sees, not the binary value, so every half goes away from zero.
    std::string digits = shortest_decimal(number);
    bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.erase(0, 1);
    size_t point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : digits.substr(point + 1);
    size_t kept = static_cast<size_t>(places);
    // Only the first dropped digit decides: 2.675 at two places keeps "67", sees the 5 and rounds
    // up.
    bool round_up = fraction.size() > kept && fraction[kept] >= '5';
    fraction.resize(kept, '0');
    std::string all = whole + fraction;
    if (round_up) {
        bool carry = true;
        // The carry runs leftward from the last digit: 9.995 at two places turns "999" into
        // "1000", which becomes "10.00".
        for (size_t i = all.size(); i-- > 0 && carry;) {
            if (all[i] == '9') {
                all[i] = '0';
            } else {
                ++all[i];
                carry = false;
            }
        }
        if (carry) all.insert(all.begin(), '1');
    }
    // A value that rounds to zero, such as -0.004, loses its sign and becomes "0.00".
    bool zero = all.find_first_not_of('0') == std::string::npos;
    std::string text = negative && !zero ? "-" : "";
    text.append(all, 0, all.size() - kept);
    if (places > 0) {
        text.push_back('.');
        text.append(all, all.size() - kept, kept);
    }
    if (text.size() < static_cast<size_t>(width)) text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
    return text;
}

std::string rounded_text(double number) {
    std::string text = fixed_text(number, 0, 8);
    return text.substr(text.find_first_not_of(' '));
}

std::string padded_text(double number) { return fixed_text(number, 2, 8); }

}  // namespace transfer::merchandise
