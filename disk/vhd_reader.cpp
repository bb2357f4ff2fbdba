#include "disk/vhd_reader.h"

#include <algorithm>
#include <cwctype>

#include "platform/bytes.h"
#include "platform/text.h"

namespace {

// Footer (a copy of it opens a dynamic image) and dynamic disk header, big-endian.
constexpr size_t kFooterSize = 512;
constexpr size_t kDynamicHeaderSize = 1024;
constexpr size_t kFooterCurrentSize = 48;
constexpr size_t kFooterDiskType = 60;
constexpr uint32_t kDiskTypeFixed = 2;
constexpr uint32_t kDiskTypeDynamic = 3;
constexpr uint32_t kDiskTypeDifferencing = 4;
constexpr size_t kDynTableOffset = 16;
constexpr size_t kDynMaxTableEntries = 28;
constexpr size_t kDynBlockSize = 32;
// A differencing image's parent: its file name in UTF-16, big-endian, up to 256 units.
constexpr size_t kDynParentName = 64;
constexpr size_t kParentNameUnits = 256;

constexpr wchar_t kFixedImage[] =
    L"This is a fixed-size VHD image (its disk is stored whole, with the VHD footer only at its end); "
    L"fixed VHD images are not read. Convert it to a dynamic VHD or a VDI first.";

bool endsWithVhd(const std::wstring& path) {
    if (path.size() <= 3) return true;
    const wchar_t* tail = path.c_str() + path.size() - 3;
    return std::towlower(tail[0]) == L'v' && std::towlower(tail[1]) == L'h' && std::towlower(tail[2]) == L'd';
}

std::wstring parentName(const platform::ByteView& dynamic) {
    uint8_t units[kParentNameUnits * 2];
    for (size_t i = 0; i < kParentNameUnits; ++i) {
        const uint16_t unit = dynamic.be16(kDynParentName + 2 * i);
        units[2 * i] = static_cast<uint8_t>(unit);
        units[2 * i + 1] = static_cast<uint8_t>(unit >> 8);
    }
    return platform::decodeUtf16leUntilNul(units, kParentNameUnits);
}

}  // namespace

bool FileReadSeekVHD::refuseByFooterAtEnd() {
    // A fixed image is its raw disk followed by the footer; a dynamic or differencing
    // image whose copy at the start was lost still has its footer at the end.
    uint8_t tail[kFooterSize] = {};
    platform::ByteView footer(tail, kFooterSize);
    if (imageFileSize >= kFooterSize &&
        imageFile.readAt(imageFileSize - kFooterSize, tail, kFooterSize) == kFooterSize &&
        footer.matches(0, "conectix")) {
        const uint32_t type = footer.be32(kFooterDiskType);
        if (type == kDiskTypeFixed) return refuse(kFixedImage);
        if (type == kDiskTypeDynamic || type == kDiskTypeDifferencing) {
            return refuse(L"The copy of the VHD footer at the start of the image file is damaged.");
        }
    }
    return refuse(L"not a vhd file");
}

bool FileReadSeekVHD::open(std::wstring path) {
    beginOpen();
    blockTable.clear();
    blockTableCount = 0;
    if (!endsWithVhd(path)) return refuse(L"not a vhd file");
    if (!imageFile.open(path)) return refuse(L"invalid handle ...");
    imageFileSize = imageFile.size();

    uint8_t head[kFooterSize + kDynamicHeaderSize] = {};
    const size_t got = imageFile.readAt(0, head, sizeof head);
    platform::ByteView footer(head, kFooterSize);
    platform::ByteView dynamic(head + kFooterSize, kDynamicHeaderSize);
    // Only a dynamic image starts with a copy of its footer and has a dynamic header
    // behind it; a fixed image is its raw disk followed by the footer, and a
    // differencing one needs its parent for every unallocated block.
    if (got < kFooterSize || !footer.matches(0, "conectix")) return refuseByFooterAtEnd();
    const uint32_t type = footer.be32(kFooterDiskType);
    if (type == kDiskTypeFixed) return refuse(kFixedImage);
    if (got < sizeof head) {
        return refuseCutInside(L"VHD header");
    }
    if (type != kDiskTypeDynamic && type != kDiskTypeDifferencing) {
        return refuse(platform::formatText(
            "The VHD footer is damaged: its disk type (%u) is none of fixed, dynamic or differencing.",
            type));
    }
    if (!dynamic.matches(0, "cxsparse")) {
        return refuse(L"The dynamic VHD header is damaged: it lacks its cookie.");
    }
    if (type == kDiskTypeDifferencing) {
        const std::wstring parent = parentName(dynamic);
        return refuse(
            std::wstring(L"This is a differencing VHD image (a snapshot's child") +
            (parent.empty() ? L"" : L", whose parent is " + parent) +
            L"): it holds only the blocks written since its parent was made, and differencing VHD images "
            L"are not read. Open the parent image, or merge the chain first.");
    }
    currentSize_ = footer.be64(kFooterCurrentSize) / 512 * 512;
    shared_.diskSectorCount = static_cast<int64_t>(currentSize_ / 512);

    const uint64_t tableOffset = dynamic.be64(kDynTableOffset);
    blockSize_ = dynamic.be32(kDynBlockSize);
    if (blockSize_ == 0 || blockSize_ % 512 != 0) {
        return refuse(L"The dynamic VHD header is damaged: its block size is no multiple of 512 bytes.");
    }
    // The table follows the two headers. Entries past those the disk needs map nothing
    // of it (tools may size the table for a larger disk): they are not read.
    const uint64_t needed = currentSize_ / blockSize_ + (currentSize_ % blockSize_ != 0);
    const uint64_t entries = std::min<uint64_t>(dynamic.be32(kDynMaxTableEntries), needed);
    if (tableOffset < kFooterSize + kDynamicHeaderSize) {
        return refuse(platform::formatText(
            "The dynamic VHD header is damaged: the block table it describes (at byte %llu) lies inside the "
            "image's own headers.",
            static_cast<unsigned long long>(tableOffset)));
    }
    if (tableOffset > imageFileSize || entries * 4 > imageFileSize - tableOffset) {
        // A file that ends inside the table is a file cut short: none of the disk's
        // blocks, which follow the table, is in it.
        if (tableOffset <= imageFileSize) return refuseCutInside(L"block table");
        return refuse(
            platform::formatText("The dynamic VHD header is damaged: the block table it describes "
                                 "(%llu entries) does not fit in the file.",
                                 static_cast<unsigned long long>(entries)));
    }
    // The sector bitmap holds one bit per sector of the block, rounded up to whole
    // bytes and then to whole sectors: a block of one to 4096 sectors has 512 bytes.
    const uint64_t sectorsPerBlock = blockSize_ / 512;
    bitmapBytes_ = ((sectorsPerBlock + 7) / 8 + 511) / 512 * 512;

    // Every block lies past the headers and the table. The table is read a piece at a
    // time, and a piece whose entries place a block inside them (as the zeros of a
    // file's hole do) ends the read: the table claims more room than it has.
    const uint64_t tableEnd = tableOffset + entries * 4;
    constexpr uint64_t kPieceEntries = 1 << 18;
    std::vector<uint8_t> raw;
    for (uint64_t first = 0; first < entries; first += kPieceEntries) {
        const uint64_t count = std::min(kPieceEntries, entries - first);
        raw.resize(count * 4);
        if (imageFile.readAt(tableOffset + first * 4, raw.data(), raw.size()) != raw.size()) {
            blockTable.clear();
            return refuse(L"The VHD block table could not be read.");
        }
        platform::ByteView table(raw.data(), raw.size());
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t entry = table.be32(i * 4);
            if (entry != kUnallocatedBlock && uint64_t{entry} * 512 < tableEnd) {
                blockTable.clear();
                blockTable.shrink_to_fit();
                return refuse(platform::formatText(
                    "The dynamic VHD header is damaged: its block table (%llu entries at byte %llu) places "
                    "block %llu at byte %llu, inside the image's own headers and table.",
                    static_cast<unsigned long long>(entries), static_cast<unsigned long long>(tableOffset),
                    static_cast<unsigned long long>(first + i), static_cast<unsigned long long>(uint64_t{entry} * 512)));
            }
            blockTable.push_back(entry);
        }
    }
    blockTableCount = entries;
    // A whole image file holds the table, then each block with its bitmap, then the
    // footer: a block the table places past that, and past the file's end, is no part
    // a cut copy lacks but a damaged entry.
    uint64_t blocksEnd = 0;
    if (__builtin_mul_overflow(entries, bitmapBytes_ + blockSize_, &blocksEnd) ||
        __builtin_add_overflow(blocksEnd, (tableOffset + entries * 4 + 511) / 512 * 512 + kFooterSize, &blocksEnd)) {
        blocksEnd = UINT64_MAX;
    }
    wholeFileEnd_ = blocksEnd;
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

MappedImageReader::Span FileReadSeekVHD::kindOf(uint64_t block) const {
    if (blockTable[block] == kUnallocatedBlock) return Span::Zero;
    const uint64_t start = uint64_t{blockTable[block]} * 512;
    return start >= wholeFileEnd_ && start >= imageFile.size() ? Span::Damaged : Span::Data;
}

MappedImageReader::Extent FileReadSeekVHD::locate(uint64_t position) {
    const uint64_t block = position / blockSize_;
    Extent e;
    e.length = 512 - position % 512;
    e.kind = kindOf(block);
    if (e.kind == Span::Data) e.fileOffset = blockData(block) + position % blockSize_;
    return e;
}

MappedImageReader::Extent FileReadSeekVHD::mapRun(uint64_t position, uint64_t maxLength) {
    uint64_t block = position / blockSize_;
    const uint64_t within = position % blockSize_;
    Extent e;
    e.length = std::min<uint64_t>(blockSize_ - within, maxLength);
    e.kind = kindOf(block);
    if (e.kind != Span::Data) {
        while (e.length < maxLength && ++block < blockTable.size() && kindOf(block) == e.kind) {
            e.length = std::min<uint64_t>(e.length + blockSize_, maxLength);
        }
        return e;
    }
    // Each block's data is followed by the next block's bitmap, so allocated runs end
    // at the block boundary.
    e.fileOffset = blockData(block) + within;
    return e;
}
