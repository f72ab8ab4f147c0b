#pragma once

#include <string>

#include "transfer/database/value.h"

namespace transfer::merchandise {

/// A head-office field as a number: its text read as a decimal number; empty or not a number gives 0.
double number_of(const Value& field);
/// `number` rounded to `places` decimals with halves away from zero (on its shortest decimal form, so 2.675
/// gives 2.68), right-aligned in `width` characters with leading blanks and never cut: what "%8.2f" shows a
/// person. Negative zero is written as zero.
std::string fixed_text(double number, int places, int width);
/// "%8.f" without its padding: 12.5 -> "13", 0 -> "0", 99.4 -> "99".
std::string rounded_text(double number);
/// "%8.2f" with its leading blanks: 1.5 -> "    1.50", 123456.789 -> "123456.79".
std::string padded_text(double number);

}  // namespace transfer::merchandise
