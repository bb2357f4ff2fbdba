// The folder export of real ext volumes through grenvale-probe export, against
// debugfs's rdump of the same volume: the same files in the same folders, byte for byte,
// with their modification times; symbolic links written as files holding their target.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "tests/support/test_support.h"

using testsupport::fixture;
using testsupport::run;
using testsupport::shellQuote;

namespace {

// Lists the paths below dir, relative to it, of every entry of one find type ("f", "l" or "d"),
// sorted in C-locale byte order so two listings compare as plain vectors.
std::vector<std::string> below(const std::string& dir, const char* type) {
    std::string listing;
    run("cd " + shellQuote(dir) + " && find . -mindepth 1 -type " + type + " | sed 's|^\\./||' | LC_ALL=C sort", &listing);
    std::vector<std::string> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// lstat reads a link's own time rather than its target's; only whole seconds are compared, and -1
// marks a path that cannot be read.
long long mtimeOf(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtim.tv_sec) : -1;
}

TEST(ExtExport, TheWholeVolumeMatchesDebugfs) {
    for (const char* name : {"ext2", "inline", "deep", "many", "rev0"}) {
        std::string dir = testsupport::scratchDir(std::string("ext-export-") + name);
        std::string ours = dir + "/ours", theirs = dir + "/theirs";
        run("mkdir -p " + shellQuote(theirs));
        run("debugfs -R " + shellQuote("rdump / " + theirs) + " " + shellQuote(fixture(std::string("ext/") + name + ".img")) +
            " >/dev/null 2>&1");
        std::string text;
        // The export reads the VDI copy of the volume, while debugfs reads the raw image of the
        // same volume.
        int rc = run(shellQuote(testsupport::probePath()) + " export " + shellQuote(fixture(std::string("ext/") + name + ".vdi")) +
                         " --volume 0 --path ROOT --out " + shellQuote(ours),
                     &text);
        EXPECT_EQ(rc, 0) << name << ": " << text;
        EXPECT_NE(text.find("work done"), std::string::npos) << name << ": " << text;
        // debugfs writes real symbolic links, but the export writes each link as a regular file,
        // so the expected file list is the files plus the links, sorted again.
        std::vector<std::string> files = below(theirs, "f"), links = below(theirs, "l");
        ASSERT_FALSE(files.empty()) << name;
        std::vector<std::string> expected = files;
        expected.insert(expected.end(), links.begin(), links.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(below(ours, "f"), expected) << name;
        // Folders are compared separately, so an empty folder missing on either side still shows.
        EXPECT_EQ(below(ours, "d"), below(theirs, "d")) << name;
        for (const std::string& f : files) {
            auto mine = testsupport::readFile(ours + "/" + f), truth = testsupport::readFile(theirs + "/" + f);
            // rdump pads an inline file shorter than i_block to its 60 bytes with zeros.
            if (truth.size() == 60 && mine.size() < 60 &&
                std::all_of(truth.begin() + static_cast<std::ptrdiff_t>(mine.size()), truth.end(), [](unsigned char c) { return c == 0; })) {
                // For example, an 11-byte inline file dumped as 60 bytes whose last 49 are zeros
                // is cut back to 11 before comparing.
                truth.resize(mine.size());
            }
            EXPECT_TRUE(mine == truth) << name << ": " << f;
            EXPECT_EQ(mtimeOf(ours + "/" + f), mtimeOf(theirs + "/" + f)) << name << ": " << f;
        }
        for (const std::string& l : links) {
            char target[4096];
            // readlink does not add a terminating NUL, so the target is taken as exactly n bytes.
            ssize_t n = readlink((theirs + "/" + l).c_str(), target, sizeof target);
            ASSERT_GT(n, 0);
            auto bytes = testsupport::readFile(ours + "/" + l);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(target, static_cast<size_t>(n))) << name << ": " << l;
        }
    }
}

}  // namespace
