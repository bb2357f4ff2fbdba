#include "launcher/prog_info.h"

#include <windows.h>

#include "ui/file.h"

namespace launcher {

bool splitProgramNames(const std::wstring& text, ProgramNames& names) {
    size_t star = text.find(L'*');
    if (star == std::wstring::npos) return false;
    names.name32 = text.substr(0, star);
    names.name64 = text.substr(star + 1);
    return true;
}

bool readProgInf(const std::wstring& path, std::wstring& text) {
    text.clear();
    ui::File file;
    if (!file.open(path, ui::File::modeRead)) return false;
    uint64_t length = file.length();
    // The file holds two file names; anything near this size is not a prog.inf.
    constexpr uint64_t kLargestInfo = 1 << 20;
    if (length > kLargestInfo) length = kLargestInfo;
    // One byte longer than the file and zero-filled: the text always ends in a NUL.
    std::vector<char> bytes(static_cast<size_t>(length) + 1, '\0');
    size_t got = file.read(bytes.data(), static_cast<size_t>(length));
    bytes[got] = '\0';
    int count = static_cast<int>(strlen(bytes.data()));
    if (count == 0) return true;
    int wide = MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, nullptr, 0);
    if (wide <= 0) return true;
    text.assign(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, text.data(), wide);
    return true;
}

}  // namespace launcher
