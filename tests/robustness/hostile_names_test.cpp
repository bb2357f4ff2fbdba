// Whole-volume exports of volumes whose names mean something to a path ("..", "\", "/",
// ":", device names, trailing dots and blanks, names that differ only in case, names of
// 255 characters), one case per file system that can hold them (images made by
// tests/fixtures/hostile/make.sh and tests/fixtures/browser/): everything lands inside
// the output folder, under a name that means nothing to a path, and no file takes the
// place of another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

#include "tests/support/test_support.h"

using testsupport::run;
using testsupport::shellQuote;

namespace {

struct HostileCase {
    const char* name;
    const char* vdi;
    bool gpt;
    // Files holding "hostile NN" for NN = 1..hostileFiles (0: the volume's own texts).
    int hostileFiles;
};

const HostileCase kCases[] = {
    {"ntfs", "browser/hostile.vdi", false, 0},
    {"fat", "hostile/fat.vdi", false, 16},
    {"exfat", "hostile/exfat.vdi", false, 0},
    {"ext", "hostile/ext.vdi", false, 18},
    {"hfsplus", "hostile/hfsplus.vdi", true, 18},
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A name that a path on Windows or Linux takes for something else.
std::string unsafeReason(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return "a dot name";
    if (name.size() > 255) return "longer than 255 bytes";
    for (unsigned char c : name) {
        if (c < 0x20 || std::string("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string::npos)
            return "a character a path reads";
    }
    if (name.back() == '.' || name.back() == ' ') return "a trailing dot or blank";
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
    static const std::set<std::string> kDevices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                   "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                   "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    if (kDevices.count(stem) != 0) return "a device name";
    return "";
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileNames : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileNames, WholeVolumeExportStaysInsideAndLosesNothing) {
    const HostileCase& c = GetParam();
    std::string vdi = testsupport::fixture(c.vdi);
    std::string probe = shellQuote(testsupport::probePath());
    std::string gpt = c.gpt ? " --gpt" : "";
    std::string dir = testsupport::scratchDir(std::string("hostile-") + c.name);
    std::string out = dir + "/out";

    std::string listing;
    ASSERT_EQ(run(probe + " list " + shellQuote(vdi) + " --volume 0" + gpt, &listing), 0);
    std::multiset<long long> listedSizes;
    for (const std::string& line : lines(listing)) {
        if (line.rfind("F\t", 0) == 0) listedSizes.insert(std::stoll(line.substr(4, line.find('\t', 4) - 4)));
    }
    ASSERT_FALSE(listedSizes.empty());

    std::string text;
    int rc = run(probe + " export " + shellQuote(vdi) + " --volume 0" + gpt + " --path ROOT --out " + shellQuote(out),
                 &text);
    // The export's own count: files N written W incomplete I failed F skipped S (a
    // file the export leaves out on purpose, like NTFS's $BadClus, is skipped, and is
    // no loss: the export is whole).
    const testsupport::ExportCounts counts = testsupport::parseExportCounts(text);
    ASSERT_TRUE(counts.found) << text;
    EXPECT_EQ(counts.incomplete, 0) << text;
    EXPECT_EQ(counts.failed, 0) << text;
    EXPECT_LE(counts.skipped, 1) << text;
    EXPECT_EQ(rc, 0) << text;
    EXPECT_EQ(text.rfind("work done", 0), 0u) << text;

    // Nothing beside the output folder, and nothing in it but folders and plain files.
    std::string beside, special;
    run("ls -A " + shellQuote(dir), &beside);
    EXPECT_EQ(beside, "out\n");
    run("find " + shellQuote(out) + " ! -type f ! -type d", &special);
    EXPECT_EQ(special, "");

    // Every listed file written once, under a name of its own: as many files, of the
    // same sizes.
    std::string found;
    run("cd " + shellQuote(out) + " && find . -mindepth 1 -printf '%y\\t%s\\t%P\\n'", &found);
    std::multiset<long long> writtenSizes;
    for (const std::string& line : lines(found)) {
        std::string path = line.substr(line.find('\t', 2) + 1);
        if (line[0] == 'f') writtenSizes.insert(std::stoll(line.substr(2, line.find('\t', 2) - 2)));
        std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        EXPECT_EQ(unsafeReason(name), "") << "written as " << path;
    }
    EXPECT_EQ(counts.files, static_cast<long long>(listedSizes.size())) << text;
    EXPECT_EQ(counts.written, static_cast<long long>(writtenSizes.size())) << text;
    std::multiset<long long> missing = listedSizes;
    for (long long size : writtenSizes) {
        auto it = missing.find(size);
        ASSERT_NE(it, missing.end()) << "a file of " << size << " bytes that was not listed";
        missing.erase(it);
    }
    EXPECT_EQ(static_cast<long long>(missing.size()), counts.skipped);
    // Windows folds case: no two names in one folder may differ only in case.
    std::string folded;
    run("cd " + shellQuote(out) + " && find . -mindepth 1 | tr '[:upper:]' '[:lower:]' | LC_ALL=C sort | uniq -d",
        &folded);
    EXPECT_EQ(folded, "") << "names that differ only in case";

    // Each hostile file's own text arrives exactly once.
    if (c.hostileFiles > 0) {
        std::string texts;
        run("cd " + shellQuote(out) + " && find . -type f -exec cat {} + | grep '^hostile ' | LC_ALL=C sort", &texts);
        std::string wanted;
        for (int i = 1; i <= c.hostileFiles; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "hostile %02d\n", i);
            wanted += line;
        }
        EXPECT_EQ(texts, wanted);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFileSystem, HostileNames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
