#include "wizard/image_header_view.h"

#include <array>
#include <cmath>
#include <cstring>

#include "platform/bytes.h"
#include "platform/text.h"
#include "core/shared_state.h"
#include "wizard/volume_list_rules.h"

namespace wizard {

int64_t VdiHeaderValues::diskSizeMb() const {
    // Whole MiB of a size that came from the file: any i64, so the division is exact
    // integer arithmetic (rounding toward zero like the double product it replaces).
    return diskSizeBytes / (int64_t{1} << 20);
}

VdiHeaderValues vdiHeaderValues(const uint8_t* bytes, size_t length) {
    std::array<uint8_t, kVdiHeaderBytes> header{};
    if (bytes != nullptr) std::memcpy(header.data(), bytes, length < header.size() ? length : header.size());
    platform::ByteView view(header.data(), header.size());
    VdiHeaderValues values;
    values.formatVersion = static_cast<int32_t>(view.le32(68));
    values.sectorsPerTrack = view.le32(356);
    values.diskSizeBytes = static_cast<int64_t>(view.le64(368));
    values.blockSize = view.le32(376);
    values.blockCount = view.le32(384);
    return values;
}

bool hasVdiName(const std::wstring& path) {
    if (path.size() <= 3) return true;
    return platform::equalsIgnoreCase(path.substr(path.size() - 3), L"vdi");
}

VdiHeaderTexts vdiHeaderTexts(const VdiHeaderValues& values) {
    VdiHeaderTexts texts;
    texts.version = platform::formatText("%ld", static_cast<long>(values.formatVersion));
    texts.sectorsPerTrack = platform::formatText("%d", static_cast<int>(values.sectorsPerTrack));
    texts.blockSize = platform::formatText("%d", static_cast<int>(values.blockSize));
    texts.blockCount = platform::formatText("%d", static_cast<int>(values.blockCount));
    texts.diskSizeMb = platform::formatText("%lld", static_cast<long long>(values.diskSizeMb()));
    return texts;
}

void applyImageOverrides(PellicorShared& state, const std::wstring& diskSizeMbText,
                         const std::wstring& blockSizeText, const std::wstring& blockCountText,
                         bool dynamicDisk) {
    int64_t mb = editNumberOrZero(diskSizeMbText);
    // A size whose bytes do not fit 63 bits is no correction anybody meant.
    state.userDiskSizeBytes = mb > 0 && mb < (int64_t{1} << 43) ? mb << 20 : 0;
    // A fixed disk's page shows no block values: its reader takes the header's, never
    // what an earlier image's page held.
    if (!dynamicDisk) {
        state.userBlockSize = 0;
        state.userBlockCount = 0;
        return;
    }
    auto to32 = [](const std::wstring& text) -> uint32_t {
        int64_t value = editNumberOrZero(text);
        return value > 0 && value <= 0xFFFFFFFFll ? static_cast<uint32_t>(value) : 0;
    };
    state.userBlockSize = to32(blockSizeText);
    state.userBlockCount = to32(blockCountText);
}

}  // namespace wizard
