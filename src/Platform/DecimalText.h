#pragma once

#include <string>

namespace kr {

// A double in its shortest exact decimal form, always with a fraction or an
// exponent, as printed lines show rates: 44100.0, 0.5, 1e+300.
std::string decimalText(double value);

} // namespace kr
