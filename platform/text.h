// Text handling shared by the core: all text is std::wstring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// UTF-16LE code units from disk (NTFS, exFAT, FAT long names, GPT names) to wstring.
// Where wchar_t is 32 bits, surrogate pairs become one code point and an unpaired
// surrogate becomes U+FFFD. Stops at `units` code units; does not stop at NUL.
std::wstring decodeUtf16le(const uint8_t* data, size_t units);
// The same, stopping at the first NUL unit.
std::wstring decodeUtf16leUntilNul(const uint8_t* data, size_t maxUnits);

// Single-byte names through the ANSI code page (Windows: the thread's code page;
// elsewhere Windows-1252, whose holes become U+FFFD).
std::wstring decodeAnsi(const uint8_t* data, size_t count);
// A name passed to the ANSI code page and back: characters the code page lacks
// become '?' (its default character).
std::wstring throughAnsi(const std::wstring& text);

// ASCII to wide; every format string of the system's texts is ASCII.
std::wstring widen(const std::string& ascii);
// printf-style formatting of the system's texts: vsnprintf, then widened. Only
// narrow conversions (%d, %lld, %.2f, %s with char*) are meaningful here.
std::wstring formatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// UTF-8 for command-line tools and logs.
std::string toUtf8(const std::wstring& text);
// Appends the UTF-8 of `count` characters of `text` to `out` (as toUtf8 encodes them).
void appendUtf8(std::string& out, const wchar_t* text, size_t count);
std::wstring fromUtf8(const std::string& text);

// Case-insensitive comparison of the names the system compares that way ("ntfs" and
// "NTFS", "$I" names). Folds ASCII and Latin-1 letters.
bool equalsIgnoreCase(const std::wstring& a, const std::wstring& b);
std::wstring toLowerCase(const std::wstring& text);

}  // namespace platform
