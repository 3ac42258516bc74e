// The PC's current local time as the camera clients send it.
#pragma once

#include <string>

// "YYYY-MM-DD" + sep + "hh:mm:ss" in the PC's local time zone (24-hour clock).
std::string pcLocalTime(char sep);
