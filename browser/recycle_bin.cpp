#include "browser/recycle_bin.h"

#include "platform/bytes.h"
#include "platform/path_names.h"
#include "platform/text.h"

namespace browser {

bool parseRecycleInfo(const uint8_t* data, size_t size, std::wstring& formerName) {
    formerName.clear();
    if (data == nullptr || size > kMaxRecycleInfoBytes) return false;
    platform::ByteView record(data, size);
    uint64_t version = record.le64(0);
    std::wstring path;
    if (version == 1) {
        if (!record.has(24, 2)) return false;
        path = platform::decodeUtf16leUntilNul(data + 24, (size - 24) / 2);
    } else if (version == 2) {
        uint32_t characters = record.le32(24);
        if (!record.ok() || characters == 0) return false;
        size_t available = (size - 28) / 2;  // has(24, 4) held, so size >= 28
        if (characters > available) return false;
        path = platform::decodeUtf16leUntilNul(data + 28, characters);
    } else {
        return false;
    }
    std::wstring name = path.substr(path.find_last_of(L'\\') == std::wstring::npos ? 0 : path.find_last_of(L'\\') + 1);
    if (!platform::isPlainFileName(name)) return false;
    formerName = name;
    return true;
}

std::wstring recycleDataName(const std::wstring& infoName) {
    if (infoName.size() < 2 || infoName.compare(0, 2, L"$I") != 0) return std::wstring();
    return L"$R" + infoName.substr(2);
}

}  // namespace browser
