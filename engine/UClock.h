// Dates and times in the user's regional formats (LC_ALL, LC_TIME, LANG), as Windows-1251 text.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The short date of the local time t, e.g. 22.12.2026; dd.mm.yyyy under the C locale.
std::string ShortDateText(std::time_t t);
// The long time of the local time t: hours, minutes and seconds with the locale's separator and, in a
// 12-hour locale, its AM/PM designator; H:MM:SS under the C locale.
std::string LongTimeText(std::time_t t);
// The local time t formatted by format (Windows-1251, with the strftime conversions %d, %m, %Y, %H,
// %M, %A, %B ...) in the locale's conventions: month and day names in its language, as Windows-1251.
std::string FormattedTimeText(std::time_t t, std::string_view format);
