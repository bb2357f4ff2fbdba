// Reader of VMDK images with a hosted sparse extent (monolithicSparse), VMware's
// snapshot children of such images among them: a grain directory of grain tables maps
// each grain of the disk to its sectors in the file.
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
        uint64_t sectorCount = 0;
        std::string type;
        std::string file;
    };

    explicit FileReadSeekVmdk(PellicorShared& shared = sharedState()) : MappedImageReader(shared) {}

    // Reads the sparse header, the grain directory and the embedded descriptor and sets
    // the shared diskSectorCount. The kinds it does not read (descriptor files and the
    // extents they name, stream-optimized images) are refused, each with a text that
    // names it.
    bool open(std::wstring path) override;
    // A snapshot child (its descriptor's parentCID names a parent): the grains it does
    // not hold are its parent's.
    bool differencing() const { return differencing_; }
    // The parent the child's descriptor names (parentFileNameHint).
    std::wstring parentImageName() const override;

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
    std::string version, cid, parentCid, createType, parentFileNameHint;
    std::string hwVersion, cylinders, heads, sectors, adapterType, toolsVersion;

protected:
    uint64_t mappedSize() const override;
    Extent mapRun(uint64_t position, uint64_t maxLength) override;
    Extent locate(uint64_t position) override;

private:
    enum class Layout { None, Sparse, Flat, Other };
    // Parses descriptorText into the values above; false without the create-type key.
    bool parseDescriptor();
    bool refuseWithoutSparseHeader();
    Layout decideLayout() const;
    Span grainKind(uint32_t entry) const;
    // A grain or table at `sector` lies past the file's end and past where the whole
    // image file could end: the entry that places it is damaged.
    bool pastWholeFile(uint64_t sector) const;
    // Grain table `index` of the directory, through the table cache: null when
    // unallocated; `failed` when it could not be read.
    const uint32_t* grainTable(uint64_t index, bool& failed);
    Extent sparseExtent(uint64_t position, uint64_t maxLength, bool cached);

    uint64_t capacity_ = 0;  // sectors
    uint64_t overhead_ = 0;  // sectors of metadata before the first grain
    // Where the whole image file ends at most (sectors): its metadata and every grain.
    uint64_t wholeFileSectors_ = 0;
    Layout layout_ = Layout::None;
    bool differencing_ = false;
    std::unordered_map<uint64_t, std::vector<uint32_t>> tableCache_;
};
