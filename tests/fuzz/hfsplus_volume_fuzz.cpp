// The HFS+ parser over an arbitrary volume image: the Standard and Deep pipelines, the
// walk of the tree through the browser's adapter, the row texts of every entry and the
// extraction of a few small files to a scratch file.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "browser/hfsplus_adapter.h"
#include "browser/scan_session.h"
#include "platform/text.h"
#include "tests/fuzz/scratch_path.h"
#include "tests/support/memory_reader.h"

namespace {

std::wstring scratchFile() {
    static const std::string base = fuzzScratchPath("hfsplus-fuzz");
    return platform::fromUtf8(base);
}

void runMode(const uint8_t* data, size_t size, browser::ScanMode mode) {
    MemoryReader reader(std::vector<uint8_t>(data, data + size));
    browser::TopLevelRecorder top;
    browser::ScanFeed feed;
    feed.volume.fileSystemName = L"HFS+";
    feed.volume.sizeMbText = L"1";
    feed.reader = &reader;
    feed.tree = &top;
    auto scan = browser::makeHfsScan(feed);
    scan->run(mode, {});
    browser::TreeRules& a = scan->adapter();
    std::unordered_set<browser::EntryRef> seen;
    std::vector<browser::EntryRef> stack;
    for (const browser::TopLevelItem& item : top.items()) stack.push_back(item.entry);
    int extracted = 0;
    while (!stack.empty()) {
        browser::EntryRef e = stack.back();
        stack.pop_back();
        if (e == browser::kNoEntry || !a.exists(e) || !seen.insert(e).second) continue;
        a.rowTexts(e);
        a.listSizeText(e);
        if (a.isFolder(e)) {
            for (browser::EntryRef c = a.firstChild(e); c != browser::kNoEntry && a.exists(c) && !seen.count(c);
                 c = a.nextSibling(c)) {
                stack.push_back(c);
            }
        } else if (a.sizeBytes(e) <= (1u << 20) && extracted < 8) {
            ++extracted;
            const std::string target = platform::toUtf8(scratchFile());
            unlink(target.c_str());
            a.writeFile(e, scratchFile());
            unlink(target.c_str());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return 0;
    runMode(data, size, browser::ScanMode::Standard);
    runMode(data, size, browser::ScanMode::Deep);
    return 0;
}
