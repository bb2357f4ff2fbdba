#include "disk/vhd_reader.h"

#include <algorithm>
#include <cwctype>

#include "platform/bytes.h"

namespace {

// Footer (a copy of it opens a dynamic image) and dynamic disk header, big-endian.
constexpr size_t kFooterSize = 512;
constexpr size_t kDynamicHeaderSize = 1024;
constexpr size_t kFooterCurrentSize = 48;
constexpr size_t kFooterDiskType = 60;
constexpr uint32_t kDiskTypeDynamic = 3;
constexpr size_t kDynTableOffset = 16;
constexpr size_t kDynMaxTableEntries = 28;
constexpr size_t kDynBlockSize = 32;

bool endsWithVhd(const std::wstring& path) {
    if (path.size() <= 3) return true;
    const wchar_t* tail = path.c_str() + path.size() - 3;
    return std::towlower(tail[0]) == L'v' && std::towlower(tail[1]) == L'h' && std::towlower(tail[2]) == L'd';
}

}  // namespace

bool FileReadSeekVHD::open(std::wstring path) {
    if (!endsWithVhd(path)) {
        showReaderMessage(shared_, L"not a vhd file");
        return false;
    }
    if (!imageFile.open(path)) {
        showReaderMessage(shared_, L"invalid handle ...");
        return false;
    }
    imageFileSize = imageFile.size();
    blockTable.clear();
    blockTableCount = 0;

    uint8_t head[kFooterSize + kDynamicHeaderSize] = {};
    if (imageFile.readAt(0, head, sizeof head) != sizeof head) {
        showReaderMessage(shared_, L"not a vhd file");
        return false;
    }
    platform::ByteView footer(head, kFooterSize);
    platform::ByteView dynamic(head + kFooterSize, kDynamicHeaderSize);
    // Only a dynamic image starts with a copy of its footer and has a dynamic header
    // behind it; a fixed image is its raw disk followed by the footer, and a
    // differencing one needs its parent for every unallocated block.
    if (!footer.matches(0, "conectix") || !dynamic.matches(0, "cxsparse") ||
        footer.be32(kFooterDiskType) != kDiskTypeDynamic) {
        showReaderMessage(shared_, L"not a vhd file");
        return false;
    }
    currentSize_ = footer.be64(kFooterCurrentSize) / 512 * 512;
    shared_.diskSectorCount = static_cast<int64_t>(currentSize_ / 512);

    const uint64_t tableOffset = dynamic.be64(kDynTableOffset);
    const uint64_t entries = dynamic.be32(kDynMaxTableEntries);
    blockSize_ = dynamic.be32(kDynBlockSize);
    if (blockSize_ == 0 || blockSize_ % 512 != 0) return false;
    if (tableOffset > imageFileSize || entries * 4 > imageFileSize - tableOffset) return false;
    // The sector bitmap holds one bit per sector of the block, rounded up to whole
    // bytes and then to whole sectors: a block of one to 4096 sectors has 512 bytes.
    const uint64_t sectorsPerBlock = blockSize_ / 512;
    bitmapBytes_ = ((sectorsPerBlock + 7) / 8 + 511) / 512 * 512;

    std::vector<uint8_t> raw(entries * 4);
    if (!raw.empty() && imageFile.readAt(tableOffset, raw.data(), raw.size()) != raw.size()) return false;
    platform::ByteView table(raw.data(), raw.size());
    blockTable.resize(entries);
    for (uint64_t i = 0; i < entries; ++i) blockTable[i] = table.be32(i * 4);
    blockTableCount = entries;
    // The footer's current size is a claim: the disk ends with the table's last block.
    shared_.diskSectorCount = boundedSectorCount(currentSize_ / 512);
    return true;
}

uint64_t FileReadSeekVHD::mappedSize() const {
    // The disk ends at the footer's current size, which need not fill the last block.
    return std::min(blockTable.size() * uint64_t{blockSize_}, currentSize_);
}

uint64_t FileReadSeekVHD::blockData(uint64_t block) const {
    return uint64_t{blockTable[block]} * 512 + bitmapBytes_;
}

MappedImageReader::Extent FileReadSeekVHD::locate(uint64_t position) {
    const uint64_t block = position / blockSize_;
    Extent e;
    e.length = 512 - position % 512;
    if (blockTable[block] == kUnallocatedBlock) {
        e.kind = Span::Zero;
    } else {
        e.kind = Span::Data;
        e.fileOffset = blockData(block) + position % blockSize_;
    }
    return e;
}

MappedImageReader::Extent FileReadSeekVHD::mapRun(uint64_t position, uint64_t maxLength) {
    uint64_t block = position / blockSize_;
    const uint64_t within = position % blockSize_;
    Extent e;
    e.length = std::min<uint64_t>(blockSize_ - within, maxLength);
    if (blockTable[block] == kUnallocatedBlock) {
        e.kind = Span::Zero;
        while (e.length < maxLength && ++block < blockTable.size() && blockTable[block] == kUnallocatedBlock) {
            e.length = std::min<uint64_t>(e.length + blockSize_, maxLength);
        }
        return e;
    }
    // Each block's data is followed by the next block's bitmap, so allocated runs end
    // at the block boundary.
    e.kind = Span::Data;
    e.fileOffset = blockData(block) + within;
    return e;
}
