#include "disk/vdi_reader.h"

#include <algorithm>

#include "platform/bytes.h"

namespace {

// VDI header fields (little-endian, offsets from the start of the file).
constexpr size_t kHeaderSizeField = 0x48;
constexpr size_t kBlockMapOffset = 0x154;
constexpr size_t kDataOffset = 0x158;
constexpr size_t kDiskSize = 0x170;
constexpr size_t kBlockSize = 0x178;
constexpr size_t kBlockCount = 0x180;
constexpr size_t kAllocatedBlocks = 0x184;

}  // namespace

bool FileReadSeekVdi::open(std::wstring path) {
    if (!imageFile.open(path)) {
        showReaderMessage(shared_, L"invalid handle ...");
        return false;
    }
    imageFileSize = imageFile.size();
    blockMap.clear();
    blockMapCount = 0;
    header.fill(0);
    if (imageFile.readAt(0, header.data(), header.size()) != header.size()) return false;

    platform::ByteView h(header.data(), header.size());
    uint32_t blockCount = h.le32(kBlockCount);
    blockSize_ = h.le32(kBlockSize);
    if (shared_.userBlockSize != 0) blockSize_ = shared_.userBlockSize;
    if (shared_.userBlockCount != 0) blockCount = static_cast<uint32_t>(shared_.userBlockCount);
    const int64_t diskSize = h.sle64(kDiskSize);
    const uint64_t mapOffset = h.le32(kBlockMapOffset);
    dataOffset_ = h.le32(kDataOffset);
    shared_.diskSectorCount = diskSize / 512;

    // A block is served in whole sectors, so its size must be a non-zero multiple of
    // 512. The map has one u32 per block and must lie inside the file: a damaged
    // count (0xFFFFFFFF) is refused before anything is allocated for it.
    const bool valid = diskSize > 0 && h.le32(kHeaderSizeField) != 0 && h.le32(kAllocatedBlocks) != 0 &&
                       blockSize_ != 0 && blockSize_ % 512 == 0;
    if (!valid) return false;
    const uint64_t mapBytes = uint64_t{blockCount} * 4;
    if (mapOffset > imageFileSize || mapBytes > imageFileSize - mapOffset) return false;

    blockMap.resize(blockCount);
    if (mapBytes != 0 && imageFile.readAt(mapOffset, blockMap.data(), mapBytes) != mapBytes) {
        blockMap.clear();
        return false;
    }
    for (auto& entry : blockMap) {
        const auto* b = reinterpret_cast<const uint8_t*>(&entry);
        entry = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    blockMapCount = blockMap.size();
    // The disk ends where its blocks end, whatever the header's disk size says; the
    // user's own disk size still counts.
    shared_.diskSectorCount = boundedSectorCount(static_cast<uint64_t>(diskSize) / 512);
    if (shared_.userDiskSizeBytes != 0) {
        shared_.diskSectorCount = static_cast<int64_t>(static_cast<uint64_t>(shared_.userDiskSizeBytes) >> 9);
    }
    return true;
}

uint64_t FileReadSeekVdi::mappedSize() const { return blockMapCount * blockSize_; }

bool FileReadSeekVdi::blockOffset(uint64_t block, uint64_t within, uint64_t& fileOffset) const {
    // The data area offset plus a 32-bit block number times a 32-bit block size fits
    // in 64 bits only with a check: a damaged map entry must not wrap around.
    uint64_t offset = 0;
    if (__builtin_mul_overflow(uint64_t{blockMap[block]}, uint64_t{blockSize_}, &offset)) return false;
    if (__builtin_add_overflow(offset, dataOffset_ + within, &offset)) return false;
    fileOffset = offset;
    return true;
}

MappedImageReader::Extent FileReadSeekVdi::locate(uint64_t position) {
    const uint64_t block = position / blockSize_;
    const uint64_t within = position % blockSize_;
    Extent e;
    e.length = 512 - position % 512;
    if (blockMap[block] == kUnallocatedBlock) {
        e.kind = Span::Zero;
    } else if (blockOffset(block, within, e.fileOffset)) {
        e.kind = Span::Data;
    }
    return e;
}

MappedImageReader::Extent FileReadSeekVdi::mapRun(uint64_t position, uint64_t maxLength) {
    uint64_t block = position / blockSize_;
    const uint64_t within = position % blockSize_;
    Extent e;
    e.length = std::min<uint64_t>(blockSize_ - within, maxLength);
    const uint32_t first = blockMap[block];
    if (first == kUnallocatedBlock) {
        e.kind = Span::Zero;
        while (e.length < maxLength && ++block < blockMapCount && blockMap[block] == kUnallocatedBlock) {
            e.length = std::min<uint64_t>(e.length + blockSize_, maxLength);
        }
        return e;
    }
    if (!blockOffset(block, within, e.fileOffset)) return e;
    e.kind = Span::Data;
    // Blocks written in order lie one after the other in the file: serve them with one read.
    uint32_t expected = first;
    while (e.length < maxLength && ++block < blockMapCount && expected != kUnallocatedBlock - 1 &&
           blockMap[block] == ++expected) {
        e.length = std::min<uint64_t>(e.length + blockSize_, maxLength);
    }
    return e;
}
