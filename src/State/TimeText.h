#pragma once

#include <string>

namespace kr {

// A tape position as minutes and seconds with tenths, "1:05.5": the seconds
// are rounded to tenths before the minutes are split off, so 59.96 s reads
// "1:00.0", never "0:60.0". A point whatever the locale.
std::string minutesAndTenths(double seconds);

} // namespace kr
