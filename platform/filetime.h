// Time arithmetic of the on-disk formats, written once: everything is converted to
// FILETIME (100 ns ticks since 1601-01-01 UTC) and from there to calendar fields.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint64_t kTicksPerSecond = 10'000'000ULL;
// Seconds from 1601-01-01 to 1970-01-01 and to 1904-01-01.
constexpr uint64_t kUnixEpochSeconds = 11'644'473'600ULL;
constexpr uint64_t kHfsEpochSeconds = 9'561'628'800ULL;

struct CivilTime {
    int year = 1601;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Unix seconds (signed) and nanoseconds; times before 1601 clamp to 0.
uint64_t fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds = 0);
// HFS+ seconds since 1904-01-01 (interpreted as UTC).
uint64_t fileTimeFromHfs(uint32_t seconds);
// FAT date and time words as stored; `tenths` is the 10 ms creation refinement (0..199).
// Returns false (and 0) for an impossible date, as DosDateTimeToFileTime does.
bool fileTimeFromDos(uint16_t date, uint16_t time, uint8_t tenths, uint64_t& fileTime);
int64_t unixFromFileTime(uint64_t fileTime);

// Calendar fields of a FILETIME in UTC.
CivilTime civilFromFileTime(uint64_t fileTime);
// FILETIME of calendar fields in UTC; false for fields outside their ranges.
bool fileTimeFromCivil(const CivilTime& civil, uint64_t& fileTime);
// Calendar fields of a FILETIME in the local time zone of the machine (TZ on Linux,
// the system time zone on Windows). Tests run with TZ=UTC.
CivilTime localCivilFromFileTime(uint64_t fileTime);

}  // namespace platform
