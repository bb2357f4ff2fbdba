// Windows file-name rules, applied wherever a name that came from outside (an image
// path, a name read from a disk image) becomes part of a path the program writes.
#pragma once

#include <string>

namespace platform {

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (also with an extension, "nul.txt"),
// CONIN$ and CONOUT$, in any case: names that open a device instead of a file.
bool isReservedDeviceName(const std::wstring& name);

// The last component of a path, split on both '\\' and '/'; the whole text when it
// holds no separator.
std::wstring lastPathComponent(const std::wstring& path);

// True when `name` can stand as one file name on Windows and on Linux: not empty, not
// "." or "..", no separator, no ':' (alternate streams), none of * ? " < > | and no
// character below 0x20, no trailing dot or blank, not a device name, at most 255 units.
bool isPlainFileName(const std::wstring& name);

// Stand-in for a name that is empty or only dots and blanks.
constexpr const wchar_t* kPlaceholderName = L"_";
// Longest file-name component Windows accepts, in UTF-16 code units.
constexpr size_t kMaxComponentUnits = 255;

// One path component from a name read from the image, the one sanitiser every export
// uses: \ / : * ? " < > | and characters below 0x20 become '_'; trailing dots and
// blanks go; "", "." and ".." become the placeholder; device names (CON, NUL.txt,
// COM1, ...) get a leading '_'; the result is cut to 255 UTF-16 units, keeping the
// extension.
std::wstring sanitizeFileName(const std::wstring& name);

// Length of a text in UTF-16 code units (wchar_t may be 32 bits wide).
size_t utf16Units(const std::wstring& text);
// Splits "name.ext" into stem and extension (with its dot); a leading dot is no extension.
void splitExtension(const std::wstring& name, std::wstring& stem, std::wstring& ext);
// `text` cut to at most `limit` UTF-16 units without splitting a surrogate pair.
std::wstring cutToUtf16Units(const std::wstring& text, size_t limit);

// `folder` with one separator at its end ('\\' or '/' already there counts); the
// separator added is the one the folder already uses, else the platform's.
std::wstring withTrailingSeparator(const std::wstring& folder);

}  // namespace platform
