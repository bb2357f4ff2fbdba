#include "platform/win32/module_info.h"

#include <vector>

namespace platform::win32 {
namespace {

// Long-path-aware Windows allows 32767 characters; a path can never be longer.
constexpr DWORD kMaxPathCharacters = 32768;
constexpr DWORD kFirstBufferCharacters = 512;

}  // namespace

std::wstring modulePath(HMODULE module) {
    std::vector<wchar_t> buffer(kFirstBufferCharacters);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD length = GetModuleFileNameW(module, buffer.data(), size);
        if (length == 0) return {};
        // A path that does not fit comes back cut to the buffer's size (without its
        // terminating NUL on Windows XP); one that fits is shorter than the buffer.
        if (length < size) return std::wstring(buffer.data(), length);
        if (size >= kMaxPathCharacters) return std::wstring(buffer.data(), length);
        buffer.assign(size * 2, L'\0');
    }
}

std::wstring folderOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return {};
    return path.substr(0, slash + 1);
}

std::wstring programName() {
    std::wstring path = modulePath();
    size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot != 0) name.resize(dot);
    return name;
}

}  // namespace platform::win32
