// Reader of dynamic VHD images (Virtual PC / Hyper-V): a block allocation table of
// big-endian sector numbers; each block is preceded in the file by its sector bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "disk/mapped_reader.h"
#include "core/shared_state.h"

class FileReadSeekVHD : public MappedImageReader {
public:
    static constexpr uint32_t kUnallocatedBlock = 0xFFFFFFFF;

    explicit FileReadSeekVHD(PellicorShared& shared = sharedState()) : MappedImageReader(shared) {}

    // Checks the footer copy and the dynamic header, reads the block table and sets
    // the shared diskSectorCount. The base's blockTable holds the table. Fixed and
    // differencing images are refused, each with a text that names it.
    bool open(std::wstring path) override;

    uint32_t blockSize() const { return blockSize_; }

protected:
    uint64_t mappedSize() const override;
    Extent mapRun(uint64_t position, uint64_t maxLength) override;
    Extent locate(uint64_t position) override;

private:
    uint64_t blockData(uint64_t block) const;
    Span kindOf(uint64_t block) const;
    // The refusal of a file that does not start with a footer copy, by the footer at
    // its end: a fixed image, or a damaged copy.
    bool refuseByFooterAtEnd();

    uint32_t blockSize_ = 0;
    uint64_t bitmapBytes_ = 0;
    uint64_t currentSize_ = 0;
    // Where the whole image file ends at most: its table, every block and the footer.
    uint64_t wholeFileEnd_ = 0;
};
