// The advanced options page over an arbitrary volume image, as NTFS, FAT16, FAT32 and
// exFAT: the candidate search and the lists it fills, then Advanced mode on the scan
// the page built, from a candidate and a cluster size the input picks, the walk of the
// tree, the row texts of every entry and the extraction of a few small files.
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "browser/scan_session.h"
#include "platform/text.h"
#include "tests/support/memory_reader.h"
#include "wizard/advanced_options.h"
#include "tests/fuzz/scratch_path.h"

namespace {

std::wstring scratchFile() {
    static const std::string base = fuzzScratchPath("advanced-options-fuzz");
    return platform::fromUtf8(base);
}

void walkTree(browser::TreeRules& a, const std::vector<browser::TopLevelItem>& items) {
    std::set<browser::EntryRef> seen;
    std::vector<browser::EntryRef> stack;
    for (const browser::TopLevelItem& item : items) stack.push_back(item.entry);
    int extracted = 0;
    while (!stack.empty()) {
        browser::EntryRef e = stack.back();
        stack.pop_back();
        if (e == browser::kNoEntry || !a.exists(e) || !seen.insert(e).second) continue;
        a.rowTexts(e);
        a.listSizeText(e);
        if (a.isFolder(e)) {
            for (const browser::TreeChild& c : browser::folderChildren(a, e, true)) stack.push_back(c.entry);
            continue;
        }
        if (a.isFile(e) && a.sizeBytes(e) <= (1u << 20) && extracted < 8) {
            ++extracted;
            const std::wstring target = scratchFile();
            unlink(platform::toUtf8(target).c_str());
            a.writeFile(e, target);
            unlink(platform::toUtf8(target).c_str());
        }
    }
}

// The position in a list of `count` items the byte picks (count itself: past the end).
int pick(uint8_t byte, size_t count) { return static_cast<int>(byte % (count + 1)); }

void runOne(const uint8_t* data, size_t size, const wchar_t* fileSystem) {
    MemoryReader reader(std::vector<uint8_t>(data, data + size));
    VolumeRecord volume;
    volume.fileSystemName = fileSystem;
    volume.sizeMbText = std::to_wstring((size >> 20) + 1) + L"   MB";
    wizard::AdvancedOptions page;
    if (page.open(volume, 2, &reader) != wizard::AdvancedOptions::Opening::Searching) return;
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    const uint8_t before = size > 1 ? data[size - 2] : 0;
    if (!page.runWorker(1 + (last & 3)) || page.scan() == nullptr) return;
    page.candidateLabel();
    const wizard::AdvancedLists& lists = page.lists();
    browser::ScanChoice choice;
    choice.wantedCount = 1 + (last & 3);
    choice.candidate = pick(before, lists.candidates.size());
    const int cluster = pick(before >> 4, lists.clusters.size());
    choice.clusterSectors =
        cluster < static_cast<int>(lists.clusters.size()) ? wizard::leadingNumber(lists.clusters[cluster]) : 0;
    choice.heap = pick(last >> 2, lists.heaps.size());
    // The browser borrows the scan with its own tree.
    browser::TopLevelRecorder top;
    browser::ScanFeed feed;
    feed.tree = &top;
    page.scan()->refeed(feed);
    page.scan()->run(browser::ScanMode::Advanced, choice);
    walkTree(page.scan()->adapter(), top.items());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return 0;
    for (const wchar_t* fileSystem : {L"NTFS", L"FAT16", L"FAT32", L"exFAT"}) runOne(data, size, fileSystem);
    return 0;
}
