// Windows-1252 stands in for the ANSI code page on Linux, so names decode as they
// would on a Western Windows installation.
#include "platform/text.h"

namespace platform {
namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five bytes the code page leaves undefined.
const wchar_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

wchar_t decodeByte(uint8_t b) {
    if (b >= 0x80 && b <= 0x9F) {
        wchar_t c = kCp1252High[b - 0x80];
        return c != 0 ? c : static_cast<wchar_t>(0xFFFD);
    }
    return static_cast<wchar_t>(b);
}

bool encodable(wchar_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
    for (wchar_t high : kCp1252High) {
        if (high != 0 && high == c) return true;
    }
    return false;
}

}  // namespace

std::wstring decodeAnsi(const uint8_t* data, size_t count) {
    std::wstring out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back(decodeByte(data[i]));
    return out;
}

std::wstring throughAnsi(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) out.push_back(encodable(c) ? c : L'?');
    return out;
}

}  // namespace platform
