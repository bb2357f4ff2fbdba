// The NTFS parser over an arbitrary volume image: the Standard and Deep pipelines, the
// row texts of every entry and the extraction of the small files to a scratch file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filesystems/ntfs/ntfs_scan.h"
#include "platform/text.h"
#include "tests/fuzz/scratch_path.h"
#include "tests/support/memory_reader.h"

namespace {

std::wstring scratchFile() {
    static const std::string base = fuzzScratchPath("ntfs-fuzz");
    return platform::fromUtf8(base);
}

void runMode(const uint8_t* data, size_t size, ntfsscan::Mode mode) {
    MemoryReader reader(std::vector<uint8_t>(data, data + size));
    ntfs parser;
    ntfsscan::TopLevelCollector top;
    parser.tree = &top;
    parser.volume.sizeMbText = L"1   MB";
    ntfsscan::run(parser, &reader, mode);
    int extracted = 0;
    ntfsscan::walk(parser, top.rows, [&](int64_t row, const std::wstring&) {
        const MftEntryRow& r = parser.entryTable[row];
        parser.formatRowTimes(&r);
        std::wstring size;
        parser.formatSize(static_cast<int>(row), size);
        if (r.directoryMark == 'D' || parser.sizeOf(row) > (1u << 20) || extracted >= 8) return;
        ++extracted;
        std::wstring target = scratchFile();
        unlink(platform::toUtf8(target).c_str());
        parser.extractFileTo(row, target);
        unlink(platform::toUtf8(target).c_str());
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return 0;
    runMode(data, size, ntfsscan::Mode::Standard);
    runMode(data, size, ntfsscan::Mode::Deep);
    return 0;
}
