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

using testsupport::run;
using testsupport::shellQuote;

namespace {

std::string probe() { return shellQuote(testsupport::probePath()); }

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

struct Outcome {
    int rc;
    std::string out, err;
};

Outcome probeRun(const std::string& args, const std::string& dir) {
    Outcome o;
    const std::string errFile = dir + "/stderr";
    o.rc = run(probe() + " " + args + " 2>" + shellQuote(errFile), &o.out);
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    o.err = text.str();
    return o;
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
        Outcome list = probeRun("list " + shellQuote(vdi) + " --volume 0", here);
        EXPECT_EQ(list.rc, 1);
        EXPECT_EQ(list.out, "");
        EXPECT_NE(list.err.find(c.message), std::string::npos) << list.err;
        Outcome exported = probeRun("export " + shellQuote(vdi) + " --volume 0 --path ROOT --out " +
                                        shellQuote(here + "/out"),
                                    here);
        EXPECT_EQ(exported.rc, 1);
        EXPECT_EQ(exported.out.find("work done"), std::string::npos) << exported.out;
        EXPECT_NE(exported.err.find(c.message), std::string::npos) << exported.err;
        Outcome extracted = probeRun("extract " + shellQuote(vdi) + " --volume 0 --path ROOT/hello.txt --out " +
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
    Outcome list = probeRun("list " + shellQuote(vdi) + " --volume 0", dir);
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
        Outcome extracted =
            probeRun("extract " + shellQuote(vdi) + " --volume 0 --path " + shellQuote(e.printed) + " --out " +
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
    Outcome both = probeRun("extract " + shellQuote(vdi) + " --volume 0 --path 'ROOT/one\\x0Atwo' --out " + shellQuote(out),
                            dir);
    EXPECT_EQ(both.rc, 2) << both.err;
    EXPECT_NE(both.err.find("\"ROOT/one\\x0Atwo\""), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("\"ROOT/one\\\\x0Atwo\""), std::string::npos) << both.err;
    EXPECT_EQ(access(out.c_str(), F_OK), -1) << "nothing is written for a refused path";
    ASSERT_EQ(run("mkdir -p " + shellQuote(dir + "/exported")), 0);
    Outcome exported = probeRun("export " + shellQuote(vdi) + " --volume 0 --path 'ROOT/one\\x0Atwo' --out " +
                                    shellQuote(dir + "/exported"),
                                dir);
    EXPECT_EQ(exported.rc, 2) << exported.err;
    // The literal name's printed form names it alone (the line feed's file is still
    // written by an export of its folder).
    Outcome one = probeRun("extract " + shellQuote(vdi) + " --volume 0 --path 'ROOT/one\\\\x0Atwo' --out " +
                               shellQuote(out),
                           dir);
    EXPECT_EQ(one.rc, 0) << one.err;
    EXPECT_EQ(testsupport::readFile(out), (std::vector<unsigned char>{'l', 'i', 't', 'e', 'r', 'a', 'l', '\n'}));
}
