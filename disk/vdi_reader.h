// Reader of VirtualBox VDI images (dynamic, fixed and differencing): the block map turns
// the image into one flat disk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/mapped_reader.h"
#include "core/shared_state.h"

class FileReadSeekVdi : public MappedImageReader {
public:
    // Block-map entries that are no block number: a block the image never allocated
    // (in a differencing image, one only its parent holds), and a block VirtualBox
    // marks as all zeros (a guest wrote zeros over it or discarded it, or the image was
    // compacted), which reads as zeros in any image.
    static constexpr uint32_t kUnallocatedBlock = 0xFFFFFFFF;
    static constexpr uint32_t kZeroBlock = 0xFFFFFFFE;
    static constexpr size_t kHeaderSize = 472;
    // Every VDI, dynamic or fixed, has this signature at this byte of its header.
    static constexpr size_t kSignatureOffset = 0x40;
    static constexpr uint32_t kSignature = 0xBEDA107F;

    explicit FileReadSeekVdi(PellicorShared& shared = sharedState()) : MappedImageReader(shared) {}

    // Reads the header and the block map and sets the shared diskSectorCount.
    bool open(std::wstring path) override;

    // One entry per block of the virtual disk: the block's number in the image's data
    // area, kUnallocatedBlock or kZeroBlock.
    std::vector<uint32_t> blockMap;
    std::array<uint8_t, kHeaderSize> header{};
    uint64_t blockMapCount = 0;

    // The header's values after the user's overrides.
    uint32_t blockSize() const { return blockSize_; }
    uint64_t dataOffset() const { return dataOffset_; }
    // A differencing (snapshot) image: its unallocated blocks are its parent's.
    bool differencing() const { return differencing_; }
    // The parent's creation UUID, as VirtualBox shows it ("UUID 01234567-89ab-...").
    std::wstring parentImageName() const override;

protected:
    uint64_t mappedSize() const override;
    Extent mapRun(uint64_t position, uint64_t maxLength) override;
    Extent locate(uint64_t position) override;

private:
    Span kindOf(uint64_t block) const;
    bool blockOffset(uint64_t block, uint64_t within, uint64_t& fileOffset) const;
    bool readHeader(uint64_t& mapOffset, uint32_t& blockCount, int64_t& diskSize);

    uint32_t blockSize_ = 0;
    uint64_t dataOffset_ = 0;
    // The header's count of blocks the image file holds.
    uint32_t allocatedBlocks_ = 0;
    bool differencing_ = false;
};
