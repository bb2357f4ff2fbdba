#include "platform/path_names.h"

#include "platform/output_file.h"
#include "platform/text.h"

namespace platform {

bool isReservedDeviceName(const std::wstring& name) {
    // Windows ignores an extension and trailing blanks/dots after a device name.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'.')) stem.pop_back();
    std::wstring upper;
    for (wchar_t c : stem) upper.push_back(c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c);
    static const wchar_t* const kFixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* fixed : kFixed) {
        if (upper == fixed) return true;
    }
    if (upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0)) {
        wchar_t digit = upper[3];
        // Windows also treats the superscript digits 1-3 as port numbers.
        return (digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

std::wstring lastPathComponent(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

bool isPlainFileName(const std::wstring& name) {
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
    if (folder.find(L'\\') != std::wstring::npos) return folder + L'\\';
    if (folder.find(L'/') != std::wstring::npos) return folder + L'/';
    return folder + pathSeparator();
}

}  // namespace platform
