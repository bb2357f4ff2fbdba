// Reader of VMDK images with a hosted sparse extent (monolithicSparse): a grain
// directory of grain tables maps each grain of the disk to its sectors in the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/mapped_reader.h"
#include "core/shared_state.h"

class FileReadSeekVmdk : public MappedImageReader {
public:
    // The largest grain table the format writes; larger counts are refused.
    static constexpr uint32_t kMaxGrainTableEntries = 512;

    struct ExtentLine {
        uint32_t sectorCount = 0;
        std::string type;
        std::string file;
    };

    explicit FileReadSeekVmdk(PellicorShared& shared = sharedState()) : shared_(shared) {}

    bool open(std::wstring path) override;

    std::array<uint8_t, 512> sparseHeader{};
    std::string descriptorText;
    uint64_t grainSize = 0;             // sectors
    uint32_t grainTableEntries = 0;     // entries per grain table
    uint64_t grainTableCoverage = 0;    // sectors one grain table covers
    uint64_t grainDirectoryEntries = 0;
    std::vector<uint32_t> grainDirectory;
    std::vector<ExtentLine> extents;
    std::string lastExtentType;
    // Descriptor values, kept for display only.
    std::string version, cid, parentCid, createType;
    std::string hwVersion, cylinders, heads, sectors, adapterType, toolsVersion;

protected:
    uint64_t mappedSize() const override;
    Extent mapRun(uint64_t position, uint64_t maxLength) override;
    Extent locate(uint64_t position) override;

private:
    enum class Layout { None, Sparse, Flat, Other };
    bool parseDescriptor();
    Layout decideLayout() const;
    // Grain table `index` of the directory, through the table cache: null when
    // unallocated; `failed` when it could not be read.
    const uint32_t* grainTable(uint64_t index, bool& failed);
    Extent sparseExtent(uint64_t position, uint64_t maxLength, bool cached);

    PellicorShared& shared_;
    uint64_t capacity_ = 0;  // sectors
    Layout layout_ = Layout::None;
    std::unordered_map<uint64_t, std::vector<uint32_t>> tableCache_;
};
