// How grenvale-probe ends on volumes it cannot read, and how it prints names that hold
// line breaks: volumes made by mkfs.fat, mkfs.exfat and mke2fs at test time, damaged
// here where the case needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "tests/support/test_support.h"

using testsupport::ProbeOutput;
using testsupport::run;
using testsupport::runProbe;
using testsupport::shellQuote;

namespace {

std::string wrapScript() {
    return shellQuote(std::string(GRENVALE_SOURCE_DIR) + "/tests/fixtures/lib/wrap-volume.sh");
}

// Wraps a volume image into a VDI disk with one MBR partition of `type`.
void wrap(const std::string& volume, const std::string& vdi, const std::string& type) {
    ASSERT_EQ(run("bash -c '. \"$0\"; wrap_volume \"$1\" \"$2\" \"$3\"' " + wrapScript() + " " + shellQuote(volume) +
                  " " + shellQuote(vdi) + " " + type),
              0);
}

// Writes `count` bytes of `value` at `offset` of a file.
void patch(const std::string& path, uint64_t offset, size_t count, char value) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    std::string bytes(count, value);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// A volume the scan refuses is no empty volume: list, extract and export end with exit
// status 1 and the scan's own message, and nothing is called done.
TEST(ProbeEnds, ARefusedVolumeFailsWithTheScansMessage) {
    const std::string dir = testsupport::scratchDir("probe-refused");
    struct Case {
        const char* name;
        const char* make;  // makes vol.img in the folder
        const char* type;
        uint64_t offset;   // the bytes zeroed: the boot sector's bytes per sector, the root
        size_t count;
        const char* message;
    } cases[] = {
        {"fat16", "truncate -s 32M vol.img && mkfs.fat -F 16 vol.img >/dev/null && "
                  "echo hello > hello.txt && MTOOLS_SKIP_CHECK=1 mcopy -i vol.img hello.txt ::/",
         "06", 11, 2, "Selected Drive is not in Fat16 Format"},
        {"exfat", "truncate -s 32M vol.img && mkfs.exfat vol.img >/dev/null", "07", 0, 0, "error..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string here = dir + "/" + c.name;
        ASSERT_EQ(run("mkdir -p " + shellQuote(here) + " && cd " + shellQuote(here) + " && " + c.make), 0);
        const std::string volume = here + "/vol.img";
        uint64_t offset = c.offset;
        size_t count = c.count;
        if (std::string(c.name) == "exfat") {
            // The root directory's first cluster: heap offset + (root cluster - 2) * cluster size.
            std::ifstream in(volume, std::ios::binary);
            std::vector<unsigned char> boot(512);
            in.read(reinterpret_cast<char*>(boot.data()), 512);
            auto le32 = [&](size_t o) { return uint32_t(boot[o]) | uint32_t(boot[o + 1]) << 8 | uint32_t(boot[o + 2]) << 16 | uint32_t(boot[o + 3]) << 24; };
            const uint64_t sector = uint64_t{1} << boot[108];
            const uint64_t cluster = sector << boot[109];
            offset = le32(88) * sector + (le32(96) - 2) * cluster;
            count = static_cast<size_t>(cluster);
        }
        patch(volume, offset, count, 0);
        const std::string vdi = here + "/disk.vdi";
        wrap(volume, vdi, c.type);
        ProbeOutput list = runProbe("list " + shellQuote(vdi) + " --volume 0", here);
        EXPECT_EQ(list.rc, 1);
        EXPECT_EQ(list.out, "");
        EXPECT_NE(list.err.find(c.message), std::string::npos) << list.err;
        ProbeOutput exported = runProbe(
            "export " + shellQuote(vdi) + " --volume 0 --path ROOT --out " + shellQuote(here + "/out"), here);
        EXPECT_EQ(exported.rc, 1);
        EXPECT_EQ(exported.out.find("work done"), std::string::npos) << exported.out;
        EXPECT_NE(exported.err.find(c.message), std::string::npos) << exported.err;
        ProbeOutput extracted =
            runProbe("extract " + shellQuote(vdi) + " --volume 0 --path ROOT/hello.txt --out " +
                         shellQuote(here + "/one"),
                     here);
        EXPECT_EQ(extracted.rc, 1);
    }
}

// Names holding line feeds, carriage returns, tabs and backslashes: each entry stays on
// its one line, printed with \xHH and \\, and that printed path extracts the file.
TEST(ProbeEnds, NamesWithLineBreaksStayOnTheirLine) {
    const std::string dir = testsupport::scratchDir("probe-names");
    const std::string src = dir + "/src";
    ASSERT_EQ(run("rm -rf " + shellQuote(src) + " && mkdir -p " + shellQuote(src) + "/Folder && cd " +
                  shellQuote(src) +
                  " && printf 'one\\n' > \"$(printf 'line\\nfeed.txt')\" && printf 'two\\n' > \"$(printf 'carriage\\rreturn')\""
                  " && printf 'three\\n' > 'back\\slash.txt' && printf 'four\\n' > \"Folder/$(printf 'tab\\there')\""),
              0);
    const std::string volume = dir + "/ext.img";
    ASSERT_EQ(run("mke2fs -q -F -t ext4 -d " + shellQuote(src) + " " + shellQuote(volume) + " 8M >/dev/null 2>&1"), 0);
    const std::string vdi = dir + "/ext.vdi";
    wrap(volume, vdi, "83");
    ProbeOutput list = runProbe("list " + shellQuote(vdi) + " --volume 0", dir);
    ASSERT_EQ(list.rc, 0) << list.err;
    std::vector<std::string> paths;
    std::istringstream in(list.out);
    for (std::string line; std::getline(in, line);) {
        auto fields = testsupport::splitTabs(line);
        ASSERT_EQ(fields.size(), 4u) << line;
        ASSERT_EQ(fields[3].rfind("ROOT/", 0), 0u) << line;
        paths.push_back(fields[3]);
    }
    struct Expected {
        const char* printed;
        const char* content;
    } expected[] = {
        {"ROOT/line\\x0Afeed.txt", "one\n"},
        {"ROOT/carriage\\x0Dreturn", "two\n"},
        {"ROOT/back\\\\slash.txt", "three\n"},
        {"ROOT/Folder/tab\\x09here", "four\n"},
    };
    for (const Expected& e : expected) {
        EXPECT_NE(std::find(paths.begin(), paths.end(), e.printed), paths.end()) << e.printed << "\n" << list.out;
        const std::string out = dir + "/got";
        std::remove(out.c_str());
        ProbeOutput extracted =
            runProbe("extract " + shellQuote(vdi) + " --volume 0 --path " + shellQuote(e.printed) + " --out " +
                         shellQuote(out),
                     dir);
        EXPECT_EQ(extracted.rc, 0) << e.printed << " " << extracted.err;
        std::ifstream got(out, std::ios::binary);
        std::stringstream bytes;
        bytes << got.rdbuf();
        EXPECT_EQ(bytes.str(), e.content) << e.printed;
    }
}

// A name that holds the four characters "\x0A" reads, as it stands, like the printed form
// of a name holding a line feed: a path that names both is refused and both are named,
// and each printed path still extracts its own file.
TEST(ProbeEnds, APathNamingTwoEntriesIsRefused) {
    const std::string dir = testsupport::scratchDir("probe-two-names");
    const std::string src = dir + "/src";
    ASSERT_EQ(run("rm -rf " + shellQuote(src) + " && mkdir -p " + shellQuote(src) + " && cd " + shellQuote(src) +
                  " && printf 'literal\\n' > 'one\\x0Atwo' && printf 'feed\\n' > \"$(printf 'one\\ntwo')\""),
              0);
    const std::string volume = dir + "/ext.img";
    ASSERT_EQ(run("mke2fs -q -F -t ext4 -d " + shellQuote(src) + " " + shellQuote(volume) + " 8M >/dev/null 2>&1"), 0);
    const std::string vdi = dir + "/ext.vdi";
    wrap(volume, vdi, "83");
    const std::string out = dir + "/got";
    std::remove(out.c_str());
    ProbeOutput both = runProbe(
        "extract " + shellQuote(vdi) + " --volume 0 --path 'ROOT/one\\x0Atwo' --out " + shellQuote(out), dir);
    EXPECT_EQ(both.rc, 2) << both.err;
    EXPECT_NE(both.err.find("\"ROOT/one\\x0Atwo\""), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("\"ROOT/one\\\\x0Atwo\""), std::string::npos) << both.err;
    EXPECT_EQ(access(out.c_str(), F_OK), -1) << "nothing is written for a refused path";
    ASSERT_EQ(run("mkdir -p " + shellQuote(dir + "/exported")), 0);
    ProbeOutput exported =
        runProbe("export " + shellQuote(vdi) + " --volume 0 --path 'ROOT/one\\x0Atwo' --out " +
                     shellQuote(dir + "/exported"),
                 dir);
    EXPECT_EQ(exported.rc, 2) << exported.err;
    // The literal name's printed form names it alone (the line feed's file is still
    // written by an export of its folder).
    ProbeOutput one = runProbe(
        "extract " + shellQuote(vdi) + " --volume 0 --path 'ROOT/one\\\\x0Atwo' --out " + shellQuote(out),
        dir);
    EXPECT_EQ(one.rc, 0) << one.err;
    EXPECT_EQ(testsupport::readFile(out), (std::vector<unsigned char>{'l', 'i', 't', 'e', 'r', 'a', 'l', '\n'}));
}

// Deleted entries under the names of live ones, as editors leave them on a FAT32 volume
// made by mkfs.fat and mcopy. "Quarterly report.txt": its entries (long-name entries and
// short entry) copied into the root's next free slots with the first bytes 0xE5, as the
// copy an editor leaves. "Budget.txt" and the folder "Reports": a deleted entry of the
// name that holds an older version (a copy of the entries laid over the slots of a file
// or folder that mdel or mdeltree deleted, with its first cluster and size).
// "Minutes.txt": two deleted versions and no live one. "Twice.txt": two live entries of
// one name.
TEST(ProbeEnds, APathTakesItsLiveEntryAndADeletedOneOnlyWhenPicked) {
    const std::string dir = testsupport::scratchDir("probe-deleted-names");
    const std::string script = R"sh(set -e; export MTOOLS_SKIP_CHECK=1
rm -f vol.img disk.vdi
cat > entries.py <<'PY'
# entries.py VOLUME OP...: changes to the root folder's entries of a FAT32 volume, in turn.
# copy-live=NAME, copy-deleted=NAME: a copy of the entries of the entry with the long name
# NAME (its long-name entries and short entry) in the next free slots (copy-deleted: each
# with first byte 0xE5). replace=NAME=DONOR: that copy, deleted, over the slots of the
# deleted entry DONOR (as many as NAME's), with DONOR's first cluster and size.
import mmap, struct, sys
image = open(sys.argv[1], "r+b")
v = mmap.mmap(image.fileno(), 0)
u16 = lambda o: struct.unpack_from("<H", v, o)[0]
u32 = lambda o: struct.unpack_from("<I", v, o)[0]
bps, spc, res, fats, fatsz, rootc = u16(11), v[13], u16(14), v[16], u32(36), u32(44)
csize, data = bps * spc, (res + fats * fatsz) * bps
chain, c = [], rootc
while 2 <= c < 0x0FFFFFF8 and len(chain) < 64:
    chain.append(c)
    c = u32(res * bps + 4 * c) & 0x0FFFFFFF
slots = [data + (k - 2) * csize + i * 32 for k in chain for i in range(csize // 32)]
def groups():
    run = []
    for i, s in enumerate(slots):
        if v[s] == 0:
            return
        if v[s + 11] == 0x0F:
            run.append(i)
            continue
        lfn = "".join(v[slots[e] + a:slots[e] + b].decode("utf-16-le") for e in reversed(run)
                      for a, b in ((1, 11), (14, 26), (28, 32)))
        yield lfn.split("\0")[0], run + [i], v[s] == 0xE5
        run = []
def find(name, deleted):
    for n, group, d in groups():
        if n == name and d in deleted:
            return group
    sys.exit("no entry " + name)
for change in sys.argv[2:]:
    op, name, *donor = change.split("=")
    group = find(name, (False, True))
    if op == "replace":
        at = find(donor[0], (True,))
        if len(at) != len(group):
            sys.exit("the entries take different numbers of slots")
    else:
        free = next(i for i, s in enumerate(slots) if v[s] == 0)
        at = list(range(free, free + len(group)))
        if at[-1] + 1 >= len(slots):
            sys.exit("no room for the copy")
    short = slots[at[-1]]
    kept = {a: bytes(v[short + a:short + b]) for a, b in ((20, 22), (26, 32))}
    for f, t in zip(group, at):
        v[slots[t]:slots[t] + 32] = v[slots[f]:slots[f] + 32]
        if op != "copy-live":
            v[slots[t]] = 0xE5
    if op == "replace":
        for a, b in kept.items():
            v[short + a:short + a + len(b)] = b
v.flush()
PY
n=0; for f in report budget budget-old minutes minutes-old twice a b; do
  n=$((n + 1)); head -c $((2000 + 900 * n)) /dev/urandom > $f.bin; done
truncate -s 80M vol.img && mkfs.fat -F 32 -s 2 vol.img >/dev/null
m() { mcopy -i vol.img "$@"; }
m report.bin "::/Quarterly report.txt"
m budget.bin "::/Budget.txt"; m budget-old.bin "::/Budget 2.txt"
m minutes-old.bin "::/Minutes.txt"; m minutes.bin "::/Minutes 2.txt"
m twice.bin "::/Twice.txt"
mmd -i vol.img "::/Reports" "::/Reports 2019"; m a.bin "::/Reports/a.txt"; m b.bin "::/Reports 2019/b.txt"
python3 entries.py vol.img "copy-deleted=Quarterly report.txt" "copy-live=Twice.txt"
# mtools gives deleted slots to new entries: every file is in before the first deletion.
mdel -i vol.img "::/Budget 2.txt" "::/Minutes.txt" "::/Minutes 2.txt"; mdeltree -i vol.img "::/Reports 2019"
python3 entries.py vol.img "replace=Budget.txt=Budget 2.txt" "replace=Minutes.txt=Minutes 2.txt" \
    "replace=Reports=Reports 2019"
)sh";
    std::string made;
    ASSERT_EQ(run("cd " + shellQuote(dir) + " && bash -c " + shellQuote(script) + " 2>&1", &made), 0) << made;
    const std::string volume = dir + "/vol.img", vdi = dir + "/disk.vdi";
    wrap(volume, vdi, "0c");
    std::string flsText;
    ASSERT_EQ(run("fls -r -p -l " + shellQuote(volume), &flsText), 0);
    const std::vector<testsupport::FlsEntry> fls = testsupport::parseFlsLong(flsText);
    // The bytes icat gives for the k-th deleted entry at `path` (fls, like list, goes in
    // the folders' order).
    auto icatDeleted = [&](const std::string& path, int k) {
        for (const testsupport::FlsEntry& e : fls) {
            if (e.path != path || !e.deleted || --k > 0) continue;
            std::string bytes;
            run("icat " + shellQuote(volume) + " " + e.inode, &bytes);
            return bytes;
        }
        ADD_FAILURE() << "fls lists no such deleted entry " << path;
        return std::string();
    };
    auto slurp = [](const std::string& path) {
        std::vector<unsigned char> bytes = testsupport::readFile(path);
        return std::string(bytes.begin(), bytes.end());
    };

    ProbeOutput listed = runProbe("list " + shellQuote(vdi) + " --volume 0", dir);
    ASSERT_EQ(listed.rc, 0) << listed.err;
    EXPECT_NE(listed.out.find("F\t0\t2900\tROOT/Quarterly report.txt\nF\t0\t3800\tROOT/Budget.txt\n"
                              "F\t1\t4700\tROOT/Budget.txt\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("F\t1\t2900\tROOT/Quarterly report.txt\n"), std::string::npos) << listed.out;

    struct Case {
        const char* command;  // extract, or export of a folder
        const char* path;
        const char* pick;  // further options
        int rc;
        const char* put;   // the file put in whose bytes are written; null: none
        int deleted;       // the deleted entry fls lists whose icat bytes are written; 0: none
        const char* said;  // on stderr
    } cases[] = {
        // The live entry beside deleted ones; each deleted one by its place in the list.
        {"extract", "ROOT/Quarterly report.txt", "", 0, "report.bin", 0, ""},
        // The copy's first cluster is the live file's: that cluster is written, reported incomplete.
        {"extract", "ROOT/Quarterly report.txt", "--deleted 1", 1, nullptr, 1, "was not written completely"},
        {"extract", "ROOT/Quarterly report.txt", "--deleted 2", 2, nullptr, 0,
         "ROOT/Quarterly report.txt names 1 deleted entry, none for --deleted 2: \"ROOT/Quarterly report.txt\" "
         "\"ROOT/Quarterly report.txt\" (--deleted 1)"},
        {"extract", "ROOT/Budget.txt", "", 0, "budget.bin", 0, ""},
        {"extract", "ROOT/Budget.txt", "--deleted 1", 0, "budget-old.bin", 1, ""},
        // Deleted ones only: refused unless one is picked.
        {"extract", "ROOT/Minutes.txt", "", 2, nullptr, 0,
         "ROOT/Minutes.txt names 2 entries, all deleted (--deleted D picks the D-th): \"ROOT/Minutes.txt\" "
         "(--deleted 1) \"ROOT/Minutes.txt\" (--deleted 2)"},
        {"extract", "ROOT/Minutes.txt", "--deleted 1", 0, "minutes-old.bin", 1, ""},
        {"extract", "ROOT/Minutes.txt", "--deleted 2", 0, "minutes.bin", 2, ""},
        // Two live entries: refused, with or without a pick.
        {"extract", "ROOT/Twice.txt", "", 2, nullptr, 0,
         "ROOT/Twice.txt names 2 entries: \"ROOT/Twice.txt\" \"ROOT/Twice.txt\""},
        {"extract", "ROOT/Twice.txt", "--deleted 1", 2, nullptr, 0, "names 0 deleted entries, none for --deleted 1"},
        {"extract", "ROOT/Budget.txt", "--deleted 0", 2, nullptr, 0, "--deleted D takes a number from 1"},
        // Folders the same way: the live Reports holds a.txt, the deleted one b.txt.
        {"export", "ROOT/Reports", "", 0, "a.bin", 0, ""},
        {"export", "ROOT/Reports", "--deleted 1", 0, "b.bin", 0, ""},
        {"export", "ROOT", "--deleted 1", 2, nullptr, 0, "ROOT names 0 deleted entries, none for --deleted 1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.path + " " + c.pick);
        const std::string out = dir + "/out" + std::to_string(++n);
        ProbeOutput o = runProbe(std::string(c.command) + " " + shellQuote(vdi) + " --volume 0 --path " +
                                     shellQuote(c.path) + " " + c.pick + " --out " + shellQuote(out),
                                 dir);
        EXPECT_EQ(o.rc, c.rc) << o.err;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        std::string written = out;
        if (std::string(c.command) == "export") {
            // The one file the export wrote.
            std::string files;
            run("find " + shellQuote(out) + " -type f", &files);
            if (c.put != nullptr) {
                EXPECT_EQ(std::count(files.begin(), files.end(), '\n'), 1) << files;
            }
            written = files.substr(0, files.find('\n'));
        }
        if (c.put == nullptr && c.deleted == 0) {
            EXPECT_TRUE(written.empty() || access(written.c_str(), F_OK) != 0) << "a refused path wrote " << written;
            continue;
        }
        const std::string got = slurp(written);
        if (c.put != nullptr) {
            EXPECT_TRUE(got == slurp(dir + "/" + c.put)) << got.size() << " bytes written, not those of " << c.put;
        }
        if (c.deleted != 0) {
            const std::string fromIcat = icatDeleted(std::string(c.path).substr(5), c.deleted);
            EXPECT_FALSE(fromIcat.empty());
            EXPECT_TRUE(got == fromIcat) << got.size() << " bytes written, not the " << fromIcat.size()
                                         << " icat gives for deleted entry " << c.deleted;
        }
    }
}
