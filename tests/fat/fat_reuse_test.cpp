// Standard mode over volumes that mkfs.fat and mtools make here in the shapes reuse
// leaves behind: a folder that took a deleted folder's cluster, deleted files whose
// clusters newer files took, a root whose first entry is deleted or missing, and a
// FAT12 volume. fls and icat are the oracle, the files written in the ground truth.
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/fat/fat_run.h"
#include "platform/text.h"
#include "tests/fat/fat_support.h"
#include "tests/support/test_support.h"

using testsupport::shellQuote;
using namespace fattest;

namespace {

// Deterministic bytes for the files written in.
std::vector<unsigned char> payload(size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (unsigned char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return bytes;
}

// A fresh folder holding the payload files `files` (name -> bytes) and the volume
// v.img that `script` makes there with mkfs.fat and mtools ($IMG names it; the shell
// function forget_free_hint marks a FAT32 volume's next-free hint unknown, as a
// system that does not trust it leaves it, so that mtools allocates from the start).
struct MadeVolume {
    std::string dir;
    std::string image;
    std::string script;
};

MadeVolume makeVolume(const std::string& name, const std::map<std::string, std::vector<unsigned char>>& files,
                      const std::string& script) {
    MadeVolume v;
    v.dir = testsupport::scratchDir("fat-made-" + name);
    v.image = v.dir + "/v.img";
    v.script = script;
    for (const auto& [file, bytes] : files)
        EXPECT_TRUE(testsupport::writeFile(v.dir + "/" + file, bytes)) << file;
    const std::string prologue =
        "set -e; cd " + shellQuote(v.dir) +
        "; export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC IMG=v.img; "
        "forget_free_hint() { printf '\\377\\377\\377\\377' | dd of=\"$IMG\" bs=1 conv=notrunc status=none "
        "seek=$(( $(od -An -tu2 -j48 -N2 \"$IMG\") * 512 + 492 )); }; ";
    std::string out;
    EXPECT_EQ(testsupport::run("( " + prologue + script + " ) 2>&1", &out), 0) << script << "\n" << out;
    EXPECT_EQ(testsupport::run("fls -r -p -l " + shellQuote(v.image) + " > " + shellQuote(v.image + ".fls")),
              0);
    return v;
}

// The volume's tree as the probe lists it, keyed as readFls keys fls's lines.
Listing listed(Volume& v) {
    Listing out;
    for (const auto& [path, entry] : v.paths()) {
        Entry e;
        e.folder = v.adapter().isFolder(entry);
        e.deleted = v.adapter().isDeleted(entry);
        e.size = v.adapter().sizeBytes(entry);
        out[normalised(platform::toUtf8(path))] = e;
    }
    return out;
}

browser::WriteResult writeOut(Volume& v, browser::EntryRef entry, const std::string& target) {
    std::remove(target.c_str());
    return v.adapter().writeFile(entry, platform::fromUtf8(target));
}

const char* const kNewFolder = "A newer folder with a long name";

TEST(FatReuse, AFolderOnADeletedFoldersClusterKeepsItsContentsAndBothRecordsStay) {
    // OLDDIR is removed and a newer folder takes its freed cluster. Its long name needs
    // four directory slots: KEEP.TXT behind OLDDIR's one slot puts the newer entry after
    // the deleted one, or four empty files removed before OLDDIR (SEP.TXT between them
    // and OLDDIR) leave it four slots in front of it. In the root and in a folder.
    const std::map<std::string, std::vector<unsigned char>> files{{"old.txt", payload(40, 1)},
                                                                  {"keep.txt", payload(30, 2)},
                                                                  {"one.txt", payload(13, 3)},
                                                                  {"two.bin", payload(5000, 4)},
                                                                  {"empty", {}}};
    for (int bits : {16, 32}) {
        for (const std::string parent : {"", "PARENT"}) {
            for (bool liveFirst : {false, true}) {
                const std::string where = std::to_string(bits) + (parent.empty() ? " root" : " folder") +
                                          (liveFirst ? ", live entry first" : ", deleted entry first");
                const std::string at = "::/" + parent + (parent.empty() ? "" : "/");
                const std::string newFolder = "'" + at + kNewFolder;
                std::string script = bits == 16
                                         ? "truncate -s 20M $IMG; mkfs.fat -F 16 -s 1 $IMG > /dev/null; "
                                         : "truncate -s 40M $IMG; mkfs.fat -F 32 -s 1 $IMG > /dev/null; ";
                if (!parent.empty()) script += "mmd -i $IMG ::/" + parent + "; ";
                if (liveFirst) {
                    for (const char* x : {"X1", "X2", "X3", "X4", "SEP.TXT"})
                        script += "mcopy -i $IMG empty " + at + x + "; ";
                }
                script += "mmd -i $IMG " + at + "OLDDIR; mcopy -i $IMG old.txt " + at + "OLDDIR/OLD.TXT; " +
                          "mcopy -i $IMG keep.txt " + at + "KEEP.TXT; mdeltree -i $IMG " + at + "OLDDIR; ";
                if (liveFirst) {
                    for (const char* x : {"X1", "X2", "X3", "X4"}) script += "mdel -i $IMG " + at + x + "; ";
                }
                if (bits == 32) script += "forget_free_hint; ";
                script += "mmd -i $IMG " + newFolder + "'; mcopy -i $IMG one.txt " + newFolder +
                          "/one.txt'; mcopy -i $IMG two.bin " + newFolder + "/two.bin'";
                MadeVolume made = makeVolume(
                    "folder" + std::to_string(bits) + parent + (liveFirst ? "-live" : ""), files, script);
                Volume v(made.image);
                v.run();
                const std::wstring prefix = parent.empty() ? L"" : platform::fromUtf8(parent) + L"     /";
                const std::wstring live = prefix + platform::fromUtf8(kNewFolder),
                                   gone = prefix + L"\xFFE5LDDIR     ";
                browser::EntryRef liveRef = v.find(live), goneRef = v.find(gone);
                ASSERT_NE(liveRef, browser::kNoEntry) << where;
                ASSERT_NE(goneRef, browser::kNoEntry) << where;
                // The case itself: both entries name one cluster, in the order wanted.
                ASSERT_EQ(v.parser().workingRecords[liveRef].firstCluster(),
                          v.parser().workingRecords[goneRef].firstCluster())
                    << where;
                ASSERT_EQ(liveRef < goneRef, liveFirst) << where;

                EXPECT_EQ(compare(listed(v), readFls(made.image + ".fls")), "") << where;
                EXPECT_FALSE(v.adapter().isDeleted(liveRef)) << where;
                EXPECT_TRUE(v.adapter().isDeleted(goneRef)) << where;
                // Drawn as the tree draws them (below the top, as a click on their folder
                // draws them): the live folder black, the deleted one red.
                std::map<browser::EntryRef, bool> red;
                if (parent.empty()) {
                    for (const auto& [id, item] : v.tree.items) red[item.value] = item.red;
                } else {
                    for (const browser::TreeChild& c :
                         browser::folderChildren(v.adapter(), v.find(prefix.substr(0, 11)), true))
                        red[c.entry] = c.red;
                }
                EXPECT_FALSE(red.at(liveRef)) << where;
                EXPECT_TRUE(red.at(goneRef)) << where;
                // The cluster was read once: the deleted folder has no children of its own.
                EXPECT_EQ(v.adapter().firstChild(goneRef), browser::kNoEntry) << where;
                for (const char* name : {"one.txt", "two.bin"}) {
                    browser::EntryRef file = v.find(live + L"/" + platform::fromUtf8(name));
                    ASSERT_NE(file, browser::kNoEntry) << where << " " << name;
                    EXPECT_FALSE(v.adapter().redOnClick(file, liveRef)) << where << " " << name;
                    const std::string target = made.dir + "/out.bin";
                    EXPECT_EQ(writeOut(v, file, target), browser::WriteResult::Written)
                        << where << " " << name;
                    EXPECT_EQ(testsupport::readFile(target), files.at(name)) << where << " " << name;
                }
            }
        }
    }
}

TEST(FatReuse, ADeletedFileWhoseClustersAreInUseAgainIsWrittenButIncomplete) {
    // Live files between the deleted ones keep each freed slot apart, so the long name
    // written last takes new slots and leaves the deleted entries in place.
    const std::map<std::string, std::vector<unsigned char>> files{{"a.bin", payload(300, 11)},
                                                                  {"a3.bin", payload(1500, 12)},
                                                                  {"free.bin", payload(300, 13)},
                                                                  {"b.bin", payload(700, 14)},
                                                                  {"k.bin", payload(100, 15)}};
    struct Case {
        const char* name;
        int bits;
        // After the deletions: how the newer file is put where the deleted ones were.
        const char* reuse;
    } cases[] = {
        // First fit: the two clusters of the newer file are A.BIN's and A3.BIN's first.
        {"first16", 16, "mcopy -i $IMG b.bin '::/b with a long name.bin'"},
        {"first32", 32, "forget_free_hint; mcopy -i $IMG b.bin '::/b with a long name.bin'"},
        // The next-free hint at A3.BIN's second cluster: its third is taken, its first
        // two stay free.
        {"later32", 32,
         "printf '\\004\\000\\000\\000' | dd of=$IMG bs=1 conv=notrunc status=none "
         "seek=$(( $(od -An -tu2 -j48 -N2 $IMG) * 512 + 492 )); mcopy -i $IMG k.bin '::/k with a long "
         "name.bin'"},
    };
    for (const Case& c : cases) {
        const std::string format = c.bits == 16
                                       ? "truncate -s 20M $IMG; mkfs.fat -F 16 -s 1 $IMG > /dev/null; "
                                       : "truncate -s 40M $IMG; mkfs.fat -F 32 -s 1 $IMG > /dev/null; ";
        MadeVolume made =
            makeVolume(c.name, files,
                       format +
                           (c.name == std::string("later32")
                                ? "mcopy -i $IMG a3.bin ::/A3.BIN; mcopy -i $IMG k.bin ::/K2.BIN; mdel -i "
                                  "$IMG ::/A3.BIN; "
                                : "mcopy -i $IMG a.bin ::/A.BIN; mcopy -i $IMG k.bin ::/K1.BIN; "
                                  "mcopy -i $IMG a3.bin ::/A3.BIN; mcopy -i $IMG k.bin ::/K2.BIN; "
                                  "mcopy -i $IMG free.bin ::/FREE.BIN; mcopy -i $IMG k.bin ::/K3.BIN; "
                                  "mdel -i $IMG ::/A.BIN ::/A3.BIN; ") +
                           c.reuse + "; mdel -i $IMG ::/FREE.BIN || true");
        Volume v(made.image);
        v.run();
        // Every deleted file's bytes are icat's; it is whole only while its clusters are free.
        const Listing fls = readFls(made.image + ".fls");
        EXPECT_EQ(compare(listed(v), fls), "") << c.name;
        int deletedSeen = 0;
        for (const auto& [path, entry] : v.paths()) {
            if (!v.adapter().isDeleted(entry)) continue;
            ++deletedSeen;
            const std::string key = normalised(platform::toUtf8(path));
            ASSERT_EQ(fls.count(key), 1u) << c.name << " " << key;
            const std::string inode = fls.at(key).inode;
            std::string expected;
            testsupport::run("icat " + shellQuote(made.image) + " " + inode, &expected);
            const std::string target = made.dir + "/out.bin";
            const browser::WriteResult result = writeOut(v, entry, target);
            const auto written = testsupport::readFile(target);
            EXPECT_EQ(std::string(written.begin(), written.end()), expected) << c.name << " " << key;
            const FatDirRecord& r = v.parser().workingRecords[entry];
            const uint64_t cb = v.clusterBytes();
            bool inUse = false;
            for (uint32_t n = r.firstCluster(); n < r.firstCluster() + (r.fileSize + cb - 1) / cb; ++n)
                inUse = inUse || v.fat(n) != 0;
            EXPECT_EQ(result, inUse ? browser::WriteResult::Incomplete : browser::WriteResult::Written)
                << c.name << " " << key;
            if (key == "_REE.BIN") {
                EXPECT_FALSE(inUse);
                EXPECT_EQ(written, files.at("free.bin")) << c.name;
            }
            if (key == "_.BIN" || key == "_3.BIN") {
                EXPECT_TRUE(inUse) << c.name << " " << key;
            }
        }
        EXPECT_EQ(deletedSeen, c.name == std::string("later32") ? 1 : 3) << c.name;
    }
}

TEST(FatReuse, TheRootsStandInIsNeverATopLevelItem) {
    const std::map<std::string, std::vector<unsigned char>> files{{"first.bin", payload(3000, 21)},
                                                                  {"second.bin", payload(700, 22)}};
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"empty16", "truncate -s 20M $IMG; mkfs.fat -F 16 $IMG > /dev/null"},
        {"empty32", "truncate -s 40M $IMG; mkfs.fat -F 32 $IMG > /dev/null"},
        {"deleted16",
         "truncate -s 20M $IMG; mkfs.fat -F 16 $IMG > /dev/null; mcopy -i $IMG first.bin ::/FIRST.BIN; "
         "mcopy -i $IMG second.bin ::/SECOND.BIN; mdel -i $IMG ::/FIRST.BIN"},
        {"deleted32",
         "truncate -s 40M $IMG; mkfs.fat -F 32 $IMG > /dev/null; mcopy -i $IMG first.bin ::/FIRST.BIN; "
         "mcopy -i $IMG second.bin ::/SECOND.BIN; mdel -i $IMG ::/FIRST.BIN"},
        {"folder16",
         "truncate -s 20M $IMG; mkfs.fat -F 16 $IMG > /dev/null; mmd -i $IMG ::/FIRST; "
         "mcopy -i $IMG first.bin ::/FIRST/A.BIN; mcopy -i $IMG second.bin ::/C.BIN"},
    };
    for (const Case& c : cases) {
        MadeVolume made = makeVolume(c.name, files, c.script);
        Volume v(made.image);
        v.run();
        for (const auto& item : v.top.items()) EXPECT_NE(item.text, kDummyEntryName) << c.name;
        Listing ours = listed(v);
        EXPECT_EQ(compare(ours, readFls(made.image + ".fls")), "") << c.name;
        if (std::strncmp(c.name, "deleted", 7) == 0) {
            // The deleted first entry is listed once, deleted, with its own data.
            ASSERT_EQ(ours.size(), 2u) << c.name;
            browser::EntryRef gone = v.find(L"\xFFE5IRST.BIN");
            ASSERT_NE(gone, browser::kNoEntry) << c.name;
            EXPECT_TRUE(v.adapter().isDeleted(gone));
            const std::string target = made.dir + "/out.bin";
            EXPECT_EQ(writeOut(v, gone, target), browser::WriteResult::Written) << c.name;
            EXPECT_EQ(testsupport::readFile(target), files.at("first.bin")) << c.name;
        }
        if (std::strncmp(c.name, "empty", 5) == 0) {
            EXPECT_TRUE(v.top.items().empty()) << c.name;
        }
    }
}

TEST(FatReuse, TopLevelFoldersAreExpanded) {
    for (const char* name : {"fat/fat16.img", "fat/fat32.img"}) {
        Volume v(testsupport::fixture(name));
        v.run();
        size_t folders = 0;
        for (const auto& [id, item] : v.tree.items) {
            if (item.parent == platform::kTreeRoot) {
                EXPECT_TRUE(item.expanded) << name << " root";
                continue;
            }
            if (v.tree.items.at(item.parent).parent != platform::kTreeRoot) continue;
            EXPECT_EQ(item.expanded, item.isFolder) << name << " " << platform::toUtf8(item.text);
            folders += item.isFolder ? 1 : 0;
        }
        EXPECT_GE(folders, 4u) << name;
    }
}

TEST(FatReuse, Fat12VolumesAreRefusedWithTheirReason) {
    const std::map<std::string, std::vector<unsigned char>> files{{"a.bin", payload(5000, 31)}};
    MadeVolume made =
        makeVolume("fat12", files,
                   "truncate -s 4M $IMG; mkfs.fat -F 12 $IMG > /dev/null; mmd -i $IMG ::/DIR; "
                   "mcopy -i $IMG a.bin ::/DIR/A.BIN; mcopy -i $IMG a.bin ::/B.BIN; "
                   // As a partition of type 06 (FAT16) holds it, in a VDI disk.
                   "truncate -s $(( 4 * 1048576 + 2 * 1048576 )) disk.raw; "
                   "printf 'label: dos\\nunit: sectors\\nstart=2048, type=06\\n' | sfdisk -q disk.raw; "
                   "dd if=$IMG of=disk.raw bs=1M seek=1 conv=notrunc status=none; "
                   "qemu-img convert -f raw -O vdi disk.raw disk.vdi; rm disk.raw");
    ASSERT_NE(testsupport::readFile(made.image + ".fls").size(), 0u);  // fls reads it as FAT12
    // Whichever FAT parser the volume's name picks, it refuses the volume and says why.
    for (bool fat32 : {false, true}) {
        Volume v(made.image);
        browser::ScanFeed feed;
        feed.reader = &v.reader;
        feed.messages = &v.messages;
        feed.volume.sizeMbText = L"4   MB";
        v.top.setInner(&v.tree);
        feed.tree = &v.top;
        auto scan = fat32 ? browser::makeFat32Scan(feed) : browser::makeFat16Scan(feed);
        scan->run(browser::ScanMode::Standard, {});
        EXPECT_TRUE(scan->refused()) << fat32;
        ASSERT_EQ(v.messages.shown.size(), 1u) << fat32;
        EXPECT_EQ(v.messages.shown[0].text, fatscan::kFat12Text) << fat32;
        EXPECT_TRUE(v.top.items().empty()) << fat32;
    }
    // The probe says so and fails; nothing is listed or written.
    const std::string disk = made.dir + "/disk.vdi";
    const std::string volumes = probe("volumes " + shellQuote(disk));
    if (volumes.find("\tFAT16\t") != std::string::npos) {
        const std::string text = probe("list " + shellQuote(disk) + " --volume 0", 1);
        EXPECT_EQ(text, "grenvale-probe: " + platform::toUtf8(fatscan::kFat12Text) + "\n");
        probe("export " + shellQuote(disk) + " --volume 0 --path ROOT --out " + shellQuote(made.dir + "/out"),
              1);
        EXPECT_EQ(testsupport::run("test -e " + shellQuote(made.dir + "/out/B.BIN")), 1);
    } else {
        // A volume list that names it FAT12 gives it no parser.
        EXPECT_NE(volumes.find("\tFAT12\t"), std::string::npos) << volumes;
        probe("list " + shellQuote(disk) + " --volume 0", 2);
    }
}

}  // namespace
