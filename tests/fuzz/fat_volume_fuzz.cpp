// The FAT16 and FAT32 parsers over an arbitrary volume image: the Standard scan and
// Advanced mode (the FAT-copy search, carving and the carved tree) through the
// browser's adapter, the row texts of every entry and the extraction of small files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "browser/fat_adapter.h"
#include "browser/scan_session.h"
#include "platform/text.h"
#include "tests/fuzz/scratch_path.h"
#include "tests/support/memory_reader.h"

namespace {

// The path is made once per process from the target's stem and process id, so every extraction in
// this process reuses the same scratch file.
std::wstring scratchFile() {
    static const std::string base = fuzzScratchPath("fat-fuzz");
    return platform::fromUtf8(base);
}

// Copies the input into an in-memory reader, runs a FAT16 or FAT32 scan in the given mode, then
// walks every entry reachable from the top level depth-first.
void runOne(const uint8_t* data, size_t size, bool fat32, browser::ScanMode mode) {
    MemoryReader reader(std::vector<uint8_t>(data, data + size));
    browser::TopLevelRecorder top;
    browser::ScanFeed feed;
    // The size text rounds the input up to whole MB; for example, 1000 bytes give 0 + 1, so "1
    // MB".
    feed.volume.sizeMbText = std::to_wstring((size >> 20) + 1) + L"   MB";
    feed.reader = &reader;
    feed.tree = &top;
    auto scan = fat32 ? browser::makeFat32Scan(feed) : browser::makeFat16Scan(feed);
    browser::ScanChoice choice;
    choice.clusterSectors = 1;
    scan->run(mode, choice);
    browser::TreeRules& a = scan->adapter();
    std::set<browser::EntryRef> seen;
    std::vector<browser::EntryRef> stack;
    for (const auto& item : top.items()) stack.push_back(item.entry);
    int extracted = 0;
    while (!stack.empty()) {
        browser::EntryRef e = stack.back();
        stack.pop_back();
        // Skips the empty reference, any entry the adapter no longer has, and any entry already
        // seen, so a crafted image whose folders form a cycle cannot loop forever.
        if (e == browser::kNoEntry || !a.exists(e) || !seen.insert(e).second) continue;
        a.rowTexts(e);
        a.listSizeText(e);
        a.text(e);
        a.pathName(e);
        if (a.isFolder(e)) {
            a.folderName(e);
            for (const browser::TreeChild& c : browser::folderChildren(a, e, true)) stack.push_back(c.entry);
            continue;
        }
        // At most 8 files, each no larger than 1 MiB, are written per run.
        if (a.isFile(e) && a.sizeBytes(e) <= (1u << 20) && extracted < 8) {
            ++extracted;
            std::wstring target = scratchFile();
            // Removing the file first clears what an earlier write left behind.
            unlink(platform::toUtf8(target).c_str());
            a.writeFile(e, target);
            unlink(platform::toUtf8(target).c_str());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 4 MiB are dropped; each other input runs four times: FAT16 and FAT32, each in
    // Standard and Advanced mode.
    if (size > (4u << 20)) return 0;
    for (bool fat32 : {false, true}) {
        runOne(data, size, fat32, browser::ScanMode::Standard);
        runOne(data, size, fat32, browser::ScanMode::Advanced);
    }
    return 0;
}
