// The recycle bin's "$I" information records: the former name read from the input
// bytes must be a plain file name (no separator, no dot-only name), and the "$R" name
// made from an input-derived "$I" name keeps everything after its first two letters.
#include <cstdint>
#include <string>

#include "browser/recycle_bin.h"
#include "platform/path_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring former;
    if (browser::parseRecycleInfo(data, size, former)) {
        if (former.empty() || !platform::isPlainFileName(former) || former.find(L'\\') != std::wstring::npos ||
            former.find(L'/') != std::wstring::npos) {
            __builtin_trap();
        }
        const std::wstring info = L"$I" + former;
        if (browser::recycleDataName(info) != L"$R" + former) __builtin_trap();
    } else if (!former.empty()) {
        __builtin_trap();
    }
    std::wstring name;
    for (size_t i = 0; i < size && i < 64; ++i) name.push_back(static_cast<wchar_t>(data[i]));
    const std::wstring dataName = browser::recycleDataName(name);
    if (!dataName.empty() && (dataName.size() != name.size() || dataName.compare(2, std::wstring::npos, name, 2) != 0)) {
        __builtin_trap();
    }
    return 0;
}
