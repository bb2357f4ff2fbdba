// Reader of VirtualBox VDI images (dynamic and fixed): the block map turns the image
// into one flat disk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/mapped_reader.h"
#include "core/shared_state.h"

class FileReadSeekVdi : public MappedImageReader {
public:
    static constexpr uint32_t kUnallocatedBlock = 0xFFFFFFFF;
    static constexpr size_t kHeaderSize = 472;

    explicit FileReadSeekVdi(PellicorShared& shared = sharedState()) : shared_(shared) {}

    // Reads the header and the block map and sets the shared diskSectorCount.
    bool open(std::wstring path) override;

    // One entry per block of the virtual disk: the block's number in the image's data
    // area, or kUnallocatedBlock.
    std::vector<uint32_t> blockMap;
    std::array<uint8_t, kHeaderSize> header{};
    uint64_t blockMapCount = 0;

    // The header's values after the user's overrides.
    uint32_t blockSize() const { return blockSize_; }
    uint64_t dataOffset() const { return dataOffset_; }

protected:
    uint64_t mappedSize() const override;
    Extent mapRun(uint64_t position, uint64_t maxLength) override;
    Extent locate(uint64_t position) override;

private:
    bool blockOffset(uint64_t block, uint64_t within, uint64_t& fileOffset) const;

    PellicorShared& shared_;
    uint32_t blockSize_ = 0;
    uint64_t dataOffset_ = 0;
};
