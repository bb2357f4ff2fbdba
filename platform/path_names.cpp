/*
 * Turns names from outside into file names that Windows and Linux both accept. Lengths are counted
 * in UTF-16 units even where wchar_t holds 32 bits, because the 255 limit is a Windows limit.
 * sanitizeFileName runs a fixed order: replace forbidden characters, trim trailing dots and
 * blanks, substitute the placeholder, prefix device names, then cut to length. It reuses
 * splitExtension and cutToUtf16Units so that the extension survives the cut.
 */
#include "platform/path_names.h"

#include "platform/output_file.h"
#include "platform/text.h"

namespace platform {
namespace {

bool forbidden(wchar_t c) {
    return c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
           c == L'>' || c == L'|';
}

// With 32-bit wchar_t, a code point above 0xFFFF takes a surrogate pair in UTF-16, so it counts as
// 2 units.
size_t unitsOf(wchar_t c) { return sizeof(wchar_t) == 4 && static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1; }

}  // namespace

std::wstring cutToUtf16Units(const std::wstring& text, size_t limit) {
    size_t units = 0, i = 0;
    for (; i < text.size(); ++i) {
        size_t u = unitsOf(text[i]);
        bool highSurrogate = sizeof(wchar_t) == 2 && text[i] >= 0xD800 && text[i] <= 0xDBFF;
        // With 16-bit wchar_t, a high surrogate reserves one more unit for its low half, so the
        // pair is cut whole or not at all. Example: limit 3, text "ab" plus a pair, gives "ab".
        if (units + u + (highSurrogate ? 1 : 0) > limit) break;
        units += u;
    }
    return text.substr(0, i);
}

namespace {

std::wstring trimRight(std::wstring text) {
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) text.pop_back();
    return text;
}



}  // namespace

size_t utf16Units(const std::wstring& text) {
    size_t units = 0;
    for (wchar_t c : text) units += unitsOf(c);
    return units;
}

void splitExtension(const std::wstring& name, std::wstring& stem, std::wstring& ext) {
    // Uses the last dot, so "a.b.c" splits into "a.b" and ".c". A dot at position 0 (".profile")
    // gives no extension.
    size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos || dot == 0) {
        stem = name;
        ext.clear();
    } else {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
}

std::wstring sanitizeFileName(const std::wstring& name) {
    std::wstring out;
    out.reserve(name.size());
    for (wchar_t c : name) out.push_back(forbidden(c) ? L'_' : c);
    // Trimming also turns "." and ".." into an empty string, which the next line replaces with the
    // placeholder.
    out = trimRight(out);
    if (out.empty()) return kPlaceholderName;
    if (isReservedDeviceName(out)) out = L"_" + out;
    // The device check runs first, so its added '_' is counted in the length.
    if (utf16Units(out) > kMaxComponentUnits) {
        std::wstring stem, ext;
        splitExtension(out, stem, ext);
        // An extension longer than a short suffix is no extension worth keeping.
        if (utf16Units(ext) > 32) {
            stem = out;
            ext.clear();
        }
        // Example: a 300-unit stem with ".txt" is cut to 251 units plus 4. The trim runs again
        // because the cut may end on a dot or blank.
        out = trimRight(cutToUtf16Units(stem, kMaxComponentUnits - utf16Units(ext)) + ext);
        if (out.empty()) return kPlaceholderName;
    }
    return out;
}


bool isReservedDeviceName(const std::wstring& name) {
    // Windows ignores an extension and trailing blanks/dots after a device name.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'.')) stem.pop_back();
    std::wstring upper;
    // Only ASCII letters are upper-cased, which is enough for the names tested below.
    for (wchar_t c : stem) upper.push_back(c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c);
    static const wchar_t* const kFixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* fixed : kFixed) {
        if (upper == fixed) return true;
    }
    // Exactly three letters plus one character. COM0 and two-digit numbers do not match.
    if (upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0)) {
        wchar_t digit = upper[3];
        // Windows also treats the superscript digits 1-3 as port numbers.
        return (digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

std::wstring lastPathComponent(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    // A path ending in a separator yields an empty string.
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

bool isPlainFileName(const std::wstring& name) {
    // The 255 limit counts wchar_t elements, not UTF-16 units.
    if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
    for (wchar_t c : name) {
        if (c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
            c == L'>' || c == L'|') {
            return false;
        }
    }
    if (name.back() == L'.' || name.back() == L' ') return false;
    return !isReservedDeviceName(name);
}

std::wstring withTrailingSeparator(const std::wstring& folder) {
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder;
    // The folder's own separator wins, and '\\' is preferred when the folder holds both. An empty
    // folder gets only the platform separator.
    if (folder.find(L'\\') != std::wstring::npos) return folder + L'\\';
    if (folder.find(L'/') != std::wstring::npos) return folder + L'/';
    return folder + pathSeparator();
}

}  // namespace platform
