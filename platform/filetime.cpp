/*
 * Converts the time stamps of the disk formats to FILETIME ticks, and from ticks back to UTC
 * calendar fields. Every path goes through a signed day count from 1970-01-01, with daysFromCivil
 * and civilFromDays as its two directions. Seconds within the day plus kUnixEpochSeconds, times
 * kTicksPerSecond, then give the ticks. fileTimeFromCivil is the single range check, and
 * fileTimeFromDos relies on it to reject impossible dates.
 */
#include "platform/filetime.h"

namespace platform {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so the leap day falls at the end of a year. Worked for 1970-01-01:
    // y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil. For z = 0: doe 135080, yoe 369, doy 306, mp 10, which gives day 1,
// month 1 and year 1970.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Indexes kDays with m - 1, so m must be 1..12. fileTimeFromCivil tests the month before it gets
// here.
int daysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

uint64_t fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    const int64_t kEpoch = static_cast<int64_t>(kUnixEpochSeconds);
    // A negative sum would lie before 1601, and 0 is returned for it.
    if (seconds < -kEpoch) return 0;
    // Beyond year 30828 a FILETIME no longer fits; such stamps are corrupt anyway.
    if (seconds > static_cast<int64_t>(0x7FFFFFFFFFFFFFFFULL / kTicksPerSecond) - kEpoch) return 0;
    // Nanoseconds are truncated to whole 100 ns ticks.
    return static_cast<uint64_t>(seconds + kEpoch) * kTicksPerSecond + nanoseconds / 100;
}

uint64_t fileTimeFromHfs(uint32_t seconds) { return (kHfsEpochSeconds + seconds) * kTicksPerSecond; }

// Example: date 0x0021 gives year 1980, month 1, day 1, and time 0 gives midnight. tenths 150 then
// adds 15,000,000 ticks, that is 1.5 s. A month or day of 0 fails inside fileTimeFromCivil.
bool fileTimeFromDos(uint16_t date, uint16_t time, uint8_t tenths, uint64_t& fileTime) {
    CivilTime civil;
    civil.year = 1980 + (date >> 9);
    civil.month = (date >> 5) & 0x0F;
    civil.day = date & 0x1F;
    civil.hour = time >> 11;
    civil.minute = (time >> 5) & 0x3F;
    // The stored field counts two-second steps, so odd seconds cannot occur.
    civil.second = (time & 0x1F) * 2;
    if (!fileTimeFromCivil(civil, fileTime)) {
        fileTime = 0;
        return false;
    }
    // A refinement of 200 or more is ignored and the two-second value stands.
    if (tenths < 200) fileTime += static_cast<uint64_t>(tenths) * 100'000ULL;
    return true;
}

int64_t unixFromFileTime(uint64_t fileTime) {
    // Division truncates, so sub-second ticks are dropped.
    return static_cast<int64_t>(fileTime / kTicksPerSecond) - static_cast<int64_t>(kUnixEpochSeconds);
}

CivilTime civilFromFileTime(uint64_t fileTime) {
    CivilTime civil;
    // fileTime / kTicksPerSecond is below 2^63, so the signed cast cannot overflow.
    const uint64_t totalSeconds = fileTime / kTicksPerSecond;
    const int64_t unixSeconds = static_cast<int64_t>(totalSeconds) - static_cast<int64_t>(kUnixEpochSeconds);
    int64_t days = unixSeconds / 86400;
    int64_t rest = unixSeconds % 86400;
    // C++ division truncates toward zero, so negative seconds are moved down one day. Example: -1
    // s becomes day -1, rest 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    civilFromDays(days, civil.year, civil.month, civil.day);
    civil.hour = static_cast<int>(rest / 3600);
    civil.minute = static_cast<int>(rest / 60 % 60);
    civil.second = static_cast<int>(rest % 60);
    // Sub-second ticks divided by 10,000 give milliseconds, and the remainder is dropped.
    civil.millisecond = static_cast<int>(fileTime % kTicksPerSecond / 10'000);
    return civil;
}

bool fileTimeFromCivil(const CivilTime& c, uint64_t& fileTime) {
    // Each field is checked before any arithmetic. Because the month test comes first, daysInMonth
    // never sees an out-of-range month.
    if (c.year < 1601 || c.year > 30827 || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > daysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 ||
        c.second < 0 || c.second > 59 || c.millisecond < 0 || c.millisecond > 999) {
        return false;
    }
    const int64_t days = daysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
    const int64_t seconds = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    fileTime = static_cast<uint64_t>(seconds + static_cast<int64_t>(kUnixEpochSeconds)) * kTicksPerSecond +
               static_cast<uint64_t>(c.millisecond) * 10'000ULL;
    return true;
}

}  // namespace platform
