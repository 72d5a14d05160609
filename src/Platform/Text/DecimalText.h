#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kr {

// A double in its shortest exact decimal form, always with a fraction or an
// exponent, as printed lines show rates: 44100.0, 0.5, 1e+300.
std::string decimalText(double value);

// The text printf writes for the format in the C locale, whatever the process
// locale: a point for decimals, and a value exactly halfway rounded to even
// (0.125 with "%.2f" is "0.12"), as the C library rounds.
std::string cFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A double with a fixed number of decimals, as "%.*f" prints it in the C
// locale: a point whatever the process locale (0.840, 5.3).
std::string fixedText(double value, int decimals);

// The whole text as a decimal integer: an optional "+" or "-", then ASCII
// digits only; nothing when anything is left over or it does not fit 64 bits.
std::optional<int64_t> decimalInteger(std::string_view text);

// The whole text as a number in C-locale syntax, whatever the process locale:
// decimal or hexadecimal floating point, "inf", "infinity", "nan" in any case.
// Nothing for empty text, leading white space or characters left over.
std::optional<double> cNumber(std::string_view text);

} // namespace kr
