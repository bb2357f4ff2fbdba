// The exFAT parser over an arbitrary volume image: the Standard scan, the links and the
// row texts of every record, the extraction of small files to a scratch file, and the
// Advanced searches, carving and carved tree.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/exfat/exfat_scan.h"
#include "platform/text.h"
#include "tests/fuzz/scratch_path.h"
#include "tests/support/memory_reader.h"

namespace {

std::wstring scratchFile() {
    static const std::string base = fuzzScratchPath("exfat-fuzz");
    return platform::fromUtf8(base);
}

void visitRecords(Fat64Class& parser) {
    int extracted = 0;
    for (const ExFatDirRecord& r : parser.workingRecords) {
        parser.formatRowTimes(r);
        parser.formatSize(r);
        parser.exFatTimesToFileTimes(r);
        if (exfat::isDirectory(r.attributes) || r.validDataLength > (1u << 20) || extracted >= 8) continue;
        ++extracted;
        std::wstring target = scratchFile();
        unlink(platform::toUtf8(target).c_str());
        parser.extractFile(target, r);
        unlink(platform::toUtf8(target).c_str());
        std::vector<uint8_t> data;
        parser.readSmallFile(r, 2047, data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (2u << 20)) return 0;
    {
        MemoryReader reader(std::vector<uint8_t>(data, data + size));
        Fat64Class parser;
        parser.volume.sizeMbText = L"2   MB";
        exfatscan::runStandard(parser, &reader);
        visitRecords(parser);
    }
    {
        MemoryReader reader(std::vector<uint8_t>(data, data + size));
        Fat64Class parser;
        parser.volume.sizeMbText = L"2   MB";
        std::vector<uint32_t> shifts = exfatscan::searchCandidates(parser, &reader, 3);
        exfatscan::AdvancedChoice choice;
        choice.clusterShift = size > 0 && (data[0] & 1) ? 3 : 0;
        exfatscan::runAdvanced(parser, &reader, shifts, choice);
        visitRecords(parser);
    }
    return 0;
}
