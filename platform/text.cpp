/*
 * Converts between the disk's UTF-16LE bytes, wide strings, UTF-8 and printf output, and folds
 * case for comparing names. decodeUnits reads little-endian code units. Where wchar_t is 32 bits
 * it joins surrogate pairs, and appendCodePoint turns a code point into one or two wchar_t.
 * appendUtf8 and fromUtf8 cover the two directions of UTF-8: unpaired surrogates and malformed
 * byte sequences become U+FFFD. foldChar underlies both equalsIgnoreCase and toLowerCase, so the
 * two agree on which letters fold.
 */
#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace platform {
namespace {

// With 16-bit wchar_t a code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is
// 0xF600, giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00. With 32-bit wchar_t it is stored
// as is.
void appendCodePoint(std::wstring& out, uint32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}

std::wstring decodeUnits(const uint8_t* data, size_t units, bool stopAtNul) {
    std::wstring out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        // The caller must supply 2*units readable bytes; the low byte comes first, so the bytes 41
        // 00 give 0x0041.
        uint32_t unit = data[2 * i] | (static_cast<uint32_t>(data[2 * i + 1]) << 8);
        // The NUL ends the name and is not included in the result.
        if (unit == 0 && stopAtNul) break;
        if (sizeof(wchar_t) == 2) {
            // UTF-16 wchar_t keeps the units as they are, paired or not: Windows
            // names may hold lone surrogates and must round-trip to CreateFileW.
            out.push_back(static_cast<wchar_t>(unit));
            continue;
        }
        // The i + 1 < units check keeps a high surrogate in the last unit from pairing with bytes
        // past the end; that unit falls through to U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            uint32_t next = data[2 * i + 2] | (static_cast<uint32_t>(data[2 * i + 3]) << 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        appendCodePoint(out, unit);
    }
    return out;
}

}  // namespace

// NUL units stay in the result, so the string's length is always `units` where wchar_t is 16 bits.
std::wstring decodeUtf16le(const uint8_t* data, size_t units) { return decodeUnits(data, units, false); }

std::wstring decodeUtf16leUntilNul(const uint8_t* data, size_t maxUnits) {
    return decodeUnits(data, maxUnits, true);
}

std::wstring widen(const std::string& ascii) {
    std::wstring out;
    out.reserve(ascii.size());
    for (unsigned char c : ascii) out.push_back(static_cast<wchar_t>(c));
    return out;
}

// Formats first into a 256-byte stack buffer. vsnprintf reports the full length the text needs, so
// longer text is formatted a second time into a heap buffer of that size plus one. An encoding
// error (a negative count) gives an empty string.
std::wstring formatText(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf leaves `args` unusable, so the second pass needs this copy taken
    // beforehand.
    va_copy(copy, args);
    int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::wstring result;
    if (needed < 0) {
        va_end(copy);
        return result;
    }
    // Only needed < 256 means the text and its NUL both fit; at exactly 256 the last character was
    // cut off and the second pass runs.
    if (static_cast<size_t>(needed) < sizeof small) {
        result = widen(std::string(small, static_cast<size_t>(needed)));
    } else {
        std::vector<char> big(static_cast<size_t>(needed) + 1);
        std::vsnprintf(big.data(), big.size(), format, copy);
        result = widen(std::string(big.data(), static_cast<size_t>(needed)));
    }
    va_end(copy);
    return result;
}

void appendUtf8(std::string& out, const wchar_t* text, size_t count) {
    // Room for the longest encoding, written through a pointer and cut back after: far
    // cheaper than growing the string byte by byte.
    const size_t at = out.size();
    // Four bytes per wchar_t covers every case: a surrogate pair is two units but only four bytes.
    out.resize(at + 4 * count);
    char* p = out.data() + at;
    for (size_t i = 0; i < count; ++i) {
        // Runs of ASCII, most of any name, four characters at a time.
        while (i + 4 <= count && (static_cast<uint32_t>(text[i]) | static_cast<uint32_t>(text[i + 1]) |
                                  static_cast<uint32_t>(text[i + 2]) | static_cast<uint32_t>(text[i + 3])) < 0x80) {
            p[0] = static_cast<char>(text[i]);
            p[1] = static_cast<char>(text[i + 1]);
            p[2] = static_cast<char>(text[i + 2]);
            p[3] = static_cast<char>(text[i + 3]);
            p += 4;
            i += 4;
        }
        // The ASCII run can consume the last characters, leaving nothing for this pass.
        if (i >= count) break;
        uint32_t cp = static_cast<uint32_t>(text[i]);
        if (cp < 0x80) {
            *p++ = static_cast<char>(cp);
            continue;
        }
        // Only a 16-bit wchar_t stores pairs; a lone high surrogate, or one in the last position,
        // is left unpaired and is replaced just below.
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
            uint32_t next = static_cast<uint32_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        // Any surrogate still left here is unpaired and is written as U+FFFD (EF BF BD).
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (cp < 0x800) {
            *p++ = static_cast<char>(0xC0 | (cp >> 6));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (cp >> 12));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Cuts off the unused part of the four-byte-per-character reserve.
    out.resize(static_cast<size_t>(p - out.data()));
}

std::string toUtf8(const std::wstring& text) {
    std::string out;
    appendUtf8(out, text.data(), text.size());
    return out;
}

// Copies the leading ASCII in one go. Then each lead byte sets how many continuation bytes follow.
// A stray continuation byte or a byte of 0xF8 or above gives U+FFFD and consumes only itself.
// Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
std::wstring fromUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    std::wstring out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i));
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        for (size_t k = 0; k < extra; ++k, ++i) {
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                cp = 0xFFFD;
                // The break skips the loop's ++i, so the offending byte is read again as a lead
                // byte: C3 41 gives U+FFFD followed by 'A'.
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        appendCodePoint(out, cp);
    }
    return out;
}

namespace {
// Only A–Z and the Latin-1 capitals 0xC0–0xDE, except the multiplication sign 0xD7, move up by 32
// (0xC9 becomes 0xE9). Every other character compares exactly.
wchar_t foldChar(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);
    return c;
}
}  // namespace

bool equalsIgnoreCase(const std::wstring& a, const std::wstring& b) {
    // Folding maps one character to one, so strings of different lengths can never be equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldChar(a[i]) != foldChar(b[i])) return false;
    }
    return true;
}

std::wstring toLowerCase(const std::wstring& text) {
    std::wstring out(text);
    for (auto& c : out) c = foldChar(c);
    return out;
}

}  // namespace platform
