#include "disk/vdi_reader.h"

#include <algorithm>

#include "disk/image_kind.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace {

// VDI header fields (little-endian, offsets from the start of the file).
constexpr size_t kHeaderSizeField = 0x48;
constexpr size_t kImageType = 0x4C;
constexpr size_t kBlockMapOffset = 0x154;
constexpr size_t kDataOffset = 0x158;
constexpr size_t kDiskSize = 0x170;
constexpr size_t kBlockSize = 0x178;
constexpr size_t kBlockCount = 0x180;
// The UUID of the image a differencing image was made from (its parent's creation UUID;
// all zeros in any other image).
constexpr size_t kLinkUuid = 0x1A8;
constexpr size_t kUuidBytes = 16;
// Image types: 1 normal (dynamic), 2 fixed, 3 undo and 4 differencing; the last two hold
// only what was written since their parent.
constexpr uint32_t kTypeUndo = 3;
constexpr uint32_t kTypeDifferencing = 4;

bool hasLink(const std::array<uint8_t, FileReadSeekVdi::kHeaderSize>& header) {
    return std::any_of(header.begin() + kLinkUuid, header.begin() + kLinkUuid + kUuidBytes,
                       [](uint8_t b) { return b != 0; });
}

}  // namespace

bool FileReadSeekVdi::readHeader(uint64_t& mapOffset, uint32_t& blockCount, int64_t& diskSize) {
    const size_t got = imageFile.readAt(0, header.data(), header.size());
    platform::ByteView h(header.data(), header.size());
    // A file without the signature is no VDI image: what it is instead is said (the
    // wizard's image page takes any file as a VDI).
    if (got < kSignatureOffset + 4 || h.le32(kSignatureOffset) != kSignature) {
        return refuse(notVdiImageText(imageKindOf(imageFile)));
    }
    if (got != header.size()) return refuseCutInside(L"VDI header");
    blockCount = h.le32(kBlockCount);
    blockSize_ = h.le32(kBlockSize);
    if (shared_.userBlockSize != 0) blockSize_ = shared_.userBlockSize;
    if (shared_.userBlockCount != 0) blockCount = static_cast<uint32_t>(shared_.userBlockCount);
    diskSize = h.sle64(kDiskSize);
    mapOffset = h.le32(kBlockMapOffset);
    dataOffset_ = h.le32(kDataOffset);
    const uint32_t type = h.le32(kImageType);
    differencing_ = type == kTypeUndo || type == kTypeDifferencing || hasLink(header);
    shared_.diskSectorCount = diskSize / 512;

    // A block is served in whole sectors, so its size must be a non-zero multiple of
    // 512. An image none of whose blocks was ever written (no block allocated) is a
    // disk of zeros, or, for a differencing image, a snapshot nothing was written to.
    const wchar_t* damage = diskSize <= 0                   ? L"its disk size is 0 or less"
                            : h.le32(kHeaderSizeField) == 0 ? L"its header size is 0"
                            : blockSize_ == 0 || blockSize_ % 512 != 0
                                ? L"its block size is no multiple of 512 bytes"
                                : nullptr;
    if (damage != nullptr) return refuse(std::wstring(L"The VDI header is damaged: ") + damage + L".");
    return true;
}

bool FileReadSeekVdi::open(std::wstring path) {
    beginOpen();
    blockMap.clear();
    blockMapCount = 0;
    header.fill(0);
    differencing_ = false;
    if (!imageFile.open(path)) return refuse(L"invalid handle ...");
    imageFileSize = imageFile.size();

    uint64_t mapOffset = 0;
    uint32_t blockCount = 0;
    int64_t diskSize = 0;
    if (!readHeader(mapOffset, blockCount, diskSize)) return false;
    // The map has one u32 per block and must lie inside the file: a damaged count
    // (0xFFFFFFFF) is refused before anything is allocated for it. A map that fits
    // before the data area the header places, in a file that ends inside it, is a file
    // cut short, which holds none of the disk's data.
    const uint64_t mapBytes = uint64_t{blockCount} * 4;
    if (mapOffset > imageFileSize || mapBytes > imageFileSize - mapOffset) {
        if (mapOffset < dataOffset_ && mapBytes <= dataOffset_ - mapOffset) {
            return refuseCutInside(L"block map");
        }
        return refuse(
            platform::formatText("The VDI header is damaged: the block map it describes (%u entries) "
                                 "does not fit in the file.",
                                 blockCount));
    }

    blockMap.resize(blockCount);
    if (mapBytes != 0 && imageFile.readAt(mapOffset, blockMap.data(), mapBytes) != mapBytes) {
        blockMap.clear();
        return refuse(L"The VDI block map could not be read.");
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

std::wstring FileReadSeekVdi::parentImageName() const {
    if (!differencing_ || !hasLink(header)) return std::wstring();
    // The UUID as VirtualBox shows it: its first three fields are stored little-endian.
    platform::ByteView u(header.data() + kLinkUuid, kUuidBytes);
    return platform::formatText("UUID %08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.le32(0), u.le16(4),
                                u.le16(6), u.u8(8), u.u8(9), u.u8(10), u.u8(11), u.u8(12), u.u8(13), u.u8(14),
                                u.u8(15));
}

uint64_t FileReadSeekVdi::mappedSize() const { return blockMapCount * blockSize_; }

MappedImageReader::Span FileReadSeekVdi::kindOf(uint32_t entry) const {
    if (entry == kZeroBlock) return Span::Zero;
    if (entry == kUnallocatedBlock) return differencing_ ? Span::Parent : Span::Zero;
    return Span::Data;
}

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
    Extent e;
    e.length = 512 - position % 512;
    e.kind = kindOf(blockMap[block]);
    if (e.kind == Span::Data && !blockOffset(block, position % blockSize_, e.fileOffset)) {
        e.kind = Span::Unreadable;
    }
    return e;
}

MappedImageReader::Extent FileReadSeekVdi::mapRun(uint64_t position, uint64_t maxLength) {
    uint64_t block = position / blockSize_;
    const uint64_t within = position % blockSize_;
    Extent e;
    e.length = std::min<uint64_t>(blockSize_ - within, maxLength);
    uint32_t entry = blockMap[block];
    e.kind = kindOf(entry);
    if (e.kind != Span::Data) {
        while (e.length < maxLength && ++block < blockMapCount && kindOf(blockMap[block]) == e.kind) {
            e.length = std::min<uint64_t>(e.length + blockSize_, maxLength);
        }
        return e;
    }
    if (!blockOffset(block, within, e.fileOffset)) {
        e.kind = Span::Unreadable;
        return e;
    }
    // Blocks written in order lie one after the other in the file: serve them with one read.
    while (e.length < maxLength && ++block < blockMapCount && entry + 1 < kZeroBlock &&
           blockMap[block] == entry + 1) {
        ++entry;
        e.length = std::min<uint64_t>(e.length + blockSize_, maxLength);
    }
    return e;
}
