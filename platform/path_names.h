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

// `folder` with one separator at its end ('\\' or '/' already there counts); the
// separator added is the one the folder already uses, else the platform's.
std::wstring withTrailingSeparator(const std::wstring& folder);

}  // namespace platform
