// The ext2/3/4 parser over an arbitrary volume image: every scan step, the row texts
// of every entry and the extraction of the small files to a scratch file.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/ext/ext.h"
#include "platform/text.h"
#include "tests/fuzz/scratch_path.h"
#include "tests/support/memory_reader.h"

namespace {

std::wstring scratchFile() {
    static const std::string base = fuzzScratchPath("ext-fuzz");
    return platform::fromUtf8(base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return 0;
    MemoryReader reader(std::vector<uint8_t>(data, data + size));
    ext2Class parser;
    if (!parser.attachReader(&reader)) return 0;
    parser.volumeSizeBytes = static_cast<int64_t>(size);
    if (!parser.findSuperblock() || !parser.loadGroupDescriptors()) return 0;
    parser.scanGroups();
    parser.scanDirectories();
    parser.buildEntryMap();
    parser.linkRecords();
    parser.fillTree();
    int extracted = 0;
    std::string target = platform::toUtf8(scratchFile());
    for (const ExtInodeRecord& record : parser.entries) {
        parser.formatRowTimes(record);
        parser.formatSize(record);
        ext::decodeName(parser.nameOf(record));
        if (!ext::isFileMode(record.mode) || record.size > (1u << 20) || extracted >= 8) continue;
        ++extracted;
        unlink(target.c_str());
        parser.extractFile(scratchFile(), record);
        unlink(target.c_str());
    }
    return 0;
}
