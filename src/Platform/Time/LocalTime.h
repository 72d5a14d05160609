#pragma once

#include <ctime>
#include <string>

namespace kr {

// A moment as local time in a strftime format, e.g. "%Y-%m-%d %H:%M".
std::string localTimeText(std::time_t time, const char* format);

} // namespace kr
