/*
 * Gives the FAT suites one key for a path so that fls's listing and the probe's listing can be
 * matched, and compares those two listings entry by entry. Listings are maps from a normalised
 * path to an Entry, so the comparison walks both in sorted order. Volume wraps an in-memory image:
 * tests patch bytes() first, then call run(), which builds a fresh FAT16 or FAT32 scan; parser(),
 * adapter(), paths() and find() only make sense after run(). The FAT helpers read the boot
 * sector's standard fields straight from the image bytes every time, so a patch to those fields
 * shows at once.
 */
#include "tests/fat/fat_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/text.h"
#include "tests/support/test_support.h"

namespace fattest {

// Works one '/'-separated component at a time. For example "$RECYCLE.BIN" and "$RECYCLEBIN" both
// give "$RECYCLEBIN", and "README  .   " gives "README". An empty path gives an empty string, and
// a leading '/' makes the result start with '/'.
std::string normalised(const std::string& path) {
    std::string out;
    std::stringstream in(path);
    std::string component;
    bool first = true;
    while (std::getline(in, component, '/')) {
        const std::string yen = "\xEF\xBF\xA5";  // U+FFE5
        // rfind with position 0 is a prefix test, so only a leading U+FFE5 becomes '_'.
        if (component.rfind(yen, 0) == 0) component = "_" + component.substr(yen.size());
        // Short folder names keep their blanks and lose their dot ("$RECYCLEBIN" is
        // "$RECYCLE.BIN" in fls): blanks and dots are left out of the key.
        std::string key;
        for (char c : component) {
            if (c != ' ' && c != '.') key += c;
        }
        component = key;
        out += (first ? "" : "/") + component;
        first = false;
    }
    return out;
}

// Readings that normalise to the same key overwrite one another, and the last one read stays in
// the map.
Listing readFls(const std::string& path) {
    Listing out;
    for (const auto& f : testsupport::readFlsLong(path)) {
        // Virtual entries ('v' or 'V') and the volume label have no counterpart in the probe's
        // list, so they are dropped before keying.
        if (f.nameType == 'v' || f.nameType == 'V' || f.path.find("(Volume Label Entry)") != std::string::npos)
            continue;
        out[normalised(f.path)] = {f.folder, f.deleted, f.size, f.inode};
    }
    return out;
}

Listing parseProbeList(const std::string& text, bool keepSpecial) {
    Listing out;
    for (const auto& p : testsupport::parseProbeListing(text)) {
        // Only paths below ROOT/ are kept; substr(5) strips that prefix.
        if (p.path.rfind("ROOT/", 0) != 0) continue;
        std::string path = p.path.substr(5);
        // The prefix test drops each special entry and everything below it. With keepSpecial the
        // raw path is kept unnormalised, so tests can look up exact names with their blanks and
        // U+FFE5.
        if (!keepSpecial && (path.rfind("DUMMY ENTRY", 0) == 0 || path.rfind("ORPHAN ENTRY", 0) == 0))
            continue;
        out[keepSpecial ? path : normalised(path)] = {p.folder, p.deleted, p.size, ""};
    }
    return out;
}

// The comparison is driven by fls. Each fls entry is matched exactly, or by prefix when its last
// component is long. It is then checked for kind, deleted flag and, for files only, size. Entries
// of ours that no fls entry matched are reported last. An empty result means the listings agree.
std::string compare(const Listing& ours, const Listing& fls) {
    std::ostringstream diff;
    std::set<std::string> matched;
    for (const auto& [path, f] : fls) {
        auto it = ours.find(path);
        // fls cuts names of about 250 characters and more short.
        if (it == ours.end() && path.size() - path.rfind('/') > 240) {
            it = ours.lower_bound(path);
            // lower_bound gives the first key not below the cut name; it is kept only if it really
            // begins with that name.
            if (it != ours.end() && it->first.rfind(path, 0) != 0) it = ours.end();
        }
        if (it == ours.end()) {
            diff << "only fls: " << path << "\n";
            continue;
        }
        matched.insert(it->first);
        const Entry& e = it->second;
        if (f.folder != e.folder) diff << "kind: " << path << "\n";
        if (f.deleted != e.deleted) diff << "deleted flag: " << path << "\n";
        if (!f.folder && f.size != e.size)
            diff << "size: " << path << " fls " << f.size << " ours " << e.size << "\n";
    }
    for (const auto& [path, e] : ours) {
        if (matched.count(path) == 0) diff << "only ours: " << path << "\n";
    }
    return diff.str();
}

std::string probe(const std::string& args, int expectedStatus) {
    std::string out;
    int rc = testsupport::run(testsupport::shellQuote(testsupport::probePath()) + " " + args + " 2>&1", &out);
    // A wrong status is a non-fatal failure that shows the arguments and output; the output is
    // returned either way.
    EXPECT_EQ(rc, expectedStatus) << args << "\n" << out;
    return out;
}

std::string wrapVolumeLines(const std::string& volume, const std::string& disk, const char* type) {
    using testsupport::shellQuote;
    return ". " + shellQuote(std::string(GRENVALE_SOURCE_DIR) + "/tests/fixtures/lib/wrap-volume.sh") +
           "\nwrap_volume " + shellQuote(volume) + " " + shellQuote(disk) + " " + type + "\n";
}

Volume::Volume(const std::string& image) {
    // A failed open is recorded but does not stop the test, so the Volume still exists with
    // whatever the reader holds.
    EXPECT_TRUE(reader.open(platform::fromUtf8(image))) << image;
}

void Volume::run(browser::ScanMode mode, browser::ScanChoice choice) {
    browser::ScanFeed feed;
    feed.volume.fileSystemName = fat32() ? L"FAT32" : L"FAT16";
    // bytes().size() >> 20 is whole MiB rounded down; a 40 MiB image gives "40   MB".
    feed.volume.sizeMbText = std::to_wstring(bytes().size() >> 20) + L"   MB";
    feed.reader = &reader;
    feed.status = &status;
    feed.messages = &messages;
    feed.progress = &progress;
    // The recorder forwards to the recording tree, so it is wired before being handed to the scan.
    top.setInner(&tree);
    feed.tree = &top;
    // Each call replaces the previous scan, so parser() and adapter() refer to the latest run.
    scan = fat32() ? browser::makeFat32Scan(feed) : browser::makeFat16Scan(feed);
    scan->run(mode, choice);
}

// This is a depth-first walk with an explicit stack. Each frame holds the next sibling to visit
// and the path prefix of its folder. The seen set stops any entry from being visited twice, so a
// folder cycle or a shared record cannot loop. A repeated path text keeps the entry visited last.
std::map<std::wstring, browser::EntryRef> Volume::paths() {
    std::map<std::wstring, browser::EntryRef> out;
    browser::TreeRules& a = adapter();
    std::set<browser::EntryRef> seen;
    struct Frame {
        browser::EntryRef next;
        std::wstring path;
    };
    for (const browser::TopLevelItem& item : top.items()) {
        if (!seen.insert(item.entry).second) continue;
        out[a.text(item.entry)] = item.entry;
        std::vector<Frame> stack;
        if (a.isFolder(item.entry)) stack.push_back({a.firstChild(item.entry), a.text(item.entry) + L"/"});
        while (!stack.empty()) {
            browser::EntryRef e = stack.back().next;
            // A sibling list ends at kNoEntry or at an entry already seen; either way the frame is
            // done.
            if (e == browser::kNoEntry || !seen.insert(e).second) {
                stack.pop_back();
                continue;
            }
            // The frame is advanced before a child frame is pushed, so the walk resumes at the
            // next sibling after the child's subtree.
            stack.back().next = a.nextSibling(e);
            std::wstring p = stack.back().path + a.text(e);
            out[p] = e;
            if (a.isFolder(e)) stack.push_back({a.firstChild(e), p + L"/"});
        }
    }
    return out;
}

browser::EntryRef Volume::find(const std::wstring& path) {
    // The whole map is rebuilt on every call.
    auto all = paths();
    auto it = all.find(path);
    return it == all.end() ? browser::kNoEntry : it->second;
}

uint64_t Volume::dataStart() {
    uint64_t bps = u16(0x0B);
    // The root's sectors are rounded up: 512 entries of 32 bytes with 512-byte sectors give 32.
    // FAT32 stores 0 root entries, which gives 0.
    uint64_t rootSectors = (uint64_t{u16(0x11)} * 32 + bps - 1) / bps;
    // Reserved sectors, plus FAT count times FAT size, plus root sectors: with 4, 2×16 and 32 this
    // is 68 sectors, or 34816 bytes.
    return (u16(0x0E) + uint64_t{bytes()[0x10]} * fatSectors() + rootSectors) * bps;
}

void Volume::setFat(uint32_t n, uint32_t value) {
    for (uint32_t copy = 0; copy < bytes()[0x10]; ++copy) {
        // Copy k starts k FAT sizes after the first FAT.
        uint64_t at = fatStart() + copy * fatSectors() * u16(0x0B);
        if (fat32())
            put32(at + 4 * uint64_t{n}, value);
        else
            put16(at + 2 * uint64_t{n}, value);
    }
}

uint32_t Volume::fat(uint32_t n) {
    // Reads only the first FAT copy and returns a FAT32 entry unmasked.
    return fat32() ? u32(fatStart() + 4 * uint64_t{n}) : u16(fatStart() + 2 * uint64_t{n});
}

}  // namespace fattest
