/*
 * Test helpers for the HFS+ suites that turn each side's output into a common Listing keyed by
 * path: fls output via readFls/flsOf, probe output via probeListing, and an in-process scan via
 * Scan::listing. Big-endian readers and writers let tests patch volume images in place, and
 * findRecord locates a catalog record to damage. gptDisk wraps a volume in a GPT disk image, saved
 * as VDI, and probe runs the probe executable against that disk.
 */
#include "tests/hfsplus/hfsplus_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

#include "platform/text.h"
#include "tests/support/test_support.h"

namespace hfstest {

std::string utf8(const std::wstring& text) { return platform::toUtf8(text); }

Listing readFls(const std::string& text) {
    Listing out;
    for (const auto& f : testsupport::parseFlsLong(text)) {
        // Empty paths and those starting with '$' are left out so that the fls listing compares
        // with the probe's entries alone; a repeated path keeps its last line.
        if (f.path.empty() || f.path[0] == '$') continue;
        Entry e;
        e.folder = f.folder;
        e.deleted = f.deleted;
        e.size = f.size;
        e.inode = f.inode;
        out[f.path] = e;
    }
    return out;
}

Listing flsOf(const std::string& imagePath) {
    std::string text;
    // TZ=UTC keeps fls's printed times independent of the host's zone.
    testsupport::run("TZ=UTC fls -f hfs -r -p -l " + testsupport::shellQuote(imagePath), &text);
    return readFls(text);
}

Listing probeListing(const std::string& text) {
    Listing out;
    for (const auto& p : testsupport::parseProbeListing(text)) {
        // Only entries below ROOT count; the five characters of "ROOT/" are stripped so that keys
        // match fls's paths.
        if (p.path.rfind("ROOT/", 0) != 0) continue;
        Entry e;
        e.folder = p.folder;
        e.deleted = p.deleted;
        e.size = p.size;
        out[testsupport::unprintPath(p.path.substr(5))] = e;
    }
    return out;
}

std::unique_ptr<Scan> scanBytes(std::vector<uint8_t> volume, browser::ScanMode mode) {
    return scanWith(std::make_unique<MemoryReader>(std::move(volume)), mode);
}

std::unique_ptr<Scan> scanWith(std::unique_ptr<MemoryReader> reader, browser::ScanMode mode) {
    auto s = std::make_unique<Scan>();
    const size_t bytes = reader->bytes().size();
    // The Scan takes ownership of the reader before its raw pointer is handed to the feed, so the
    // pointer lives as long as the Scan.
    s->reader = std::move(reader);
    browser::ScanFeed feed;
    feed.volume.fileSystemName = L"HFS+";
    feed.volume.startSector = 0;
    // The size text is whole MiB rounded down: a 1,572,864-byte volume gives "1", and one under 1
    // MiB gives "0".
    feed.volume.sizeMbText = platform::formatText("%lld", static_cast<long long>(bytes >> 20));
    feed.reader = s->reader.get();
    feed.tree = &s->top;
    feed.messages = &s->messages;
    s->scan = browser::makeHfsScan(feed);
    s->scan->run(mode, browser::ScanChoice{});
    return s;
}

Listing Scan::listing(std::vector<std::string>* order) {
    Listing out;
    browser::TreeRules& a = adapter();
    // Entries already visited are skipped, so a loop of siblings or parents ends the walk instead
    // of repeating it.
    std::unordered_set<browser::EntryRef> seen;
    struct Frame {
        browser::EntryRef next;
        std::string prefix;
    };
    std::vector<Frame> stack;
    auto enter = [&](browser::EntryRef e, const std::string& prefix) {
        seen.insert(e);
        std::string path = prefix + utf8(a.text(e));
        Entry entry;
        entry.folder = a.isFolder(e);
        entry.deleted = a.isDeleted(e);
        entry.size = a.sizeBytes(e);
        entry.ref = e;
        out[path] = entry;
        if (order != nullptr) order->push_back(path);
        if (entry.folder) stack.push_back({a.firstChild(e), path + "/"});
    };
    // Iterative pre-order walk: each folder pushes a frame holding its next child to visit, and
    // paths are built from the frame's prefix.
    for (const browser::TopLevelItem& item : top.items()) {
        if (!a.exists(item.entry) || seen.count(item.entry)) continue;
        enter(item.entry, "");
        while (!stack.empty()) {
            browser::EntryRef e = stack.back().next;
            if (e == browser::kNoEntry || !a.exists(e) || seen.count(e)) {
                stack.pop_back();
                continue;
            }
            // The frame is moved to the sibling before entering e, because entering a folder
            // pushes its own frame on top, which must be finished first.
            stack.back().next = a.nextSibling(e);
            enter(e, stack.back().prefix);
        }
    }
    return out;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    put32(b, at, static_cast<uint32_t>(v >> 32));
    put32(b, at + 4, static_cast<uint32_t>(v));
}

bool findRecord(const std::vector<uint8_t>& image, uint32_t parentId, const std::string& name, RecordPlace& place) {
    const uint32_t blockSize = be32(image, kBlockSize);
    // The catalog is taken to start at its first extent's start block times the block size; its
    // header record follows the 14-byte node descriptor, with the node size at +18 and the node
    // count at +22.
    const size_t start = size_t{be32(image, kCatalogFork + 16)} * blockSize;
    const uint16_t nodeSize = be16(image, start + 14 + 18);
    const uint32_t totalNodes = be32(image, start + 14 + 22);
    for (uint32_t n = 1; n < totalNodes; ++n) {
        const size_t node = start + size_t{n} * nodeSize;
        // Node 0 is the header node; any node that would run past the image, or whose kind byte is
        // not 0xFF, is skipped.
        if (node + nodeSize > image.size() || image[node + 8] != 0xFF) continue;
        const uint16_t records = be16(image, node + 10);
        for (uint16_t i = 0; i < records; ++i) {
            // Record offsets are stored from the node's end backwards: record i's offset is at
            // nodeSize - 2(i+1).
            const size_t key = node + be16(image, node + nodeSize - 2 * (i + 1));
            const uint16_t keyLength = be16(image, key);
            if (be32(image, key + 2) != parentId || be16(image, key + 6) != name.size()) continue;
            bool same = true;
            for (size_t k = 0; k < name.size() && same; ++k) {
                // Only ASCII names can match: each UTF-16BE unit must have a zero high byte and
                // the character as its low byte.
                same = image[key + 8 + 2 * k] == 0 && image[key + 9 + 2 * k] == static_cast<uint8_t>(name[k]);
            }
            const size_t data = key + keyLength + 2;
            const uint16_t type = be16(image, data);
            // Types 1 and 2 are folder and file records; a key that matches but leads to any other
            // type is passed over.
            if (same && (type == 1 || type == 2)) {
                place = {key, node, data};
                return true;
            }
        }
    }
    return false;
}

std::vector<uint8_t> defaultImage() {
    auto bytes = testsupport::readFile(testsupport::fixture("hfsplus/default.img"));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

Disk gptDisk(const std::vector<uint8_t>& volume, const std::string& name, uint64_t claimedEnd,
             uint64_t entrySectors, uint64_t cutAt) {
    using testsupport::run;
    using testsupport::shellQuote;
    Disk d;
    d.dir = testsupport::scratchDir("hfs-" + name);
    const std::string img = d.dir + "/volume.img", raw = d.dir + "/disk.raw";
    EXPECT_TRUE(testsupport::writeFile(img, std::vector<unsigned char>(volume.begin(), volume.end())));
    // By default the partition is the volume rounded up to whole MiB: 3,000,000 bytes are 5859
    // sectors, which round up to 6144.
    const uint64_t sectors = entrySectors != 0 ? entrySectors : (volume.size() / 512 + 2047) / 2048 * 2048;
    // 2048 sectors before the partition hold the protective MBR and the primary table (the volume
    // is written at 1 MiB, matching start=2048), and 2048 after it leave room for the backup
    // table.
    d.bytes = (sectors + 4096) * 512;
    EXPECT_EQ(run("truncate -s " + std::to_string(d.bytes) + " " + shellQuote(raw) +
                  " && printf 'label: gpt\\nunit: sectors\\nstart=2048, size=" + std::to_string(sectors) +
                  ", type=48465300-0000-11AA-AA11-00306543ECAC\\n' | sfdisk -q " + shellQuote(raw) +
                  " && dd if=" + shellQuote(img) + " of=" + shellQuote(raw) +
                  " bs=1M seek=1 conv=notrunc status=none"),
              0);
    if (claimedEnd != 0) {
        // The entry's end, with the table's checksums right so that it is believed.
        auto bytes = testsupport::readFile(raw);
        uint64_t entries = 0;
        // The partition entry array's LBA is the little-endian 8-byte field at offset 72 of the
        // header in sector 1; the first entry's ending LBA sits at offset 40.
        for (int i = 7; i >= 0; --i) entries = entries << 8 | bytes[512 + 72 + i];
        for (int i = 0; i < 8; ++i)
            bytes[entries * 512 + 40 + i] = static_cast<unsigned char>(claimedEnd >> (8 * i));
        auto le32 = [&](size_t at) {
            return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
                   uint32_t{bytes[at + 3]} << 24;
        };
        testsupport::sealGptHeader(bytes.data() + 512, bytes.data() + entries * 512,
                                   size_t{le32(512 + 80)} * le32(512 + 84));
        EXPECT_TRUE(testsupport::writeFile(raw, bytes));
    }
    if (cutAt != 0) {
        // Cutting after the table is written makes the disk end earlier than the GPT and the
        // volume header say.
        EXPECT_EQ(run("truncate -s " + std::to_string(cutAt) + " " + shellQuote(raw)), 0);
        d.bytes = cutAt;
    }
    d.vdi = d.dir + "/disk.vdi";
    EXPECT_EQ(run("qemu-img convert -f raw -O vdi " + shellQuote(raw) + " " + shellQuote(d.vdi) +
                  " && rm -f " + shellQuote(raw)),
              0);
    return d;
}

int probe(const Disk& d, const std::string& args, std::string* out) {
    using testsupport::shellQuote;
    // The first word of args is the subcommand; the disk path and the GPT volume choice go between
    // it and the remaining options, and stderr joins the captured text.
    return testsupport::run("timeout 600 " + shellQuote(testsupport::probePath()) + " " +
                                args.substr(0, args.find(' ')) + " " + shellQuote(d.vdi) +
                                " --gpt --volume 0" + args.substr(args.find(' ')) + " 2>&1",
                            out);
}

}  // namespace hfstest
