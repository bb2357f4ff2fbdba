// Images cut short, as a copy or a download that stopped leaves them: the disks of
// tests/fixtures/cut (one volume of 160 files in four folders, made by each file
// system's own tools, in a VDI, a VMDK and a dynamic VHD) cut to 10, 20 ... 90 and 95 %
// of their file, each run through list, export and extract.
//
// What is checked on every cut, against the whole disk's listing and the files put in:
// - list exits 0 only with the whole volume's listing, and 1 otherwise, saying that the
//   image file ends early; what it lists is never anything the volume does not hold;
// - export says "work done" and exits 0 only when every file came out byte for byte; it
//   writes at least as many files whole as it says it wrote whole;
// - extract of a listed file exits 1 when the scan could not read everything;
// - the volume list names the missing part of the image file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "tests/support/test_support.h"

using testsupport::ProbeOutput;
using testsupport::run;
using testsupport::runProbe;
using testsupport::shellQuote;

namespace {

namespace fs = std::filesystem;

using Entry = std::tuple<std::string, bool, bool, uint64_t>;  // path, folder, deleted, size

std::set<Entry> entriesOf(const std::string& listing) {
    std::set<Entry> entries;
    for (const testsupport::ProbeEntry& e : testsupport::parseProbeListing(listing)) {
        entries.insert({e.path, e.folder, e.deleted, e.size});
    }
    return entries;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The files of the tree put on the volume: path below the tree -> bytes.
std::map<std::string, std::string> sourceFiles(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = fileBytes(item.path());
    }
    return files;
}

// How many files of the export hold exactly the bytes of the file put in at their path.
size_t wholeFiles(const std::string& exported, const std::map<std::string, std::string>& source) {
    size_t whole = 0;
    for (const auto& [path, bytes] : source) {
        const fs::path at = fs::path(exported) / path;
        std::error_code error;
        if (fs::is_regular_file(at, error) && fileBytes(at) == bytes) ++whole;
    }
    return whole;
}

// How many files of the export are no file of the tree put in at `root` (a file
// system's own, as NTFS's $MFTMirr): nothing says what they hold.
size_t otherFiles(const std::string& exported, const std::string& root,
                  const std::map<std::string, std::string>& source) {
    size_t others = 0;
    std::error_code error;
    for (const auto& item : fs::recursive_directory_iterator(exported, error)) {
        if (item.is_regular_file() && source.count(fs::relative(item.path(), root).string()) == 0) ++others;
    }
    return others;
}

bool namesImageEnd(const std::string& text) { return text.find("image file ends") != std::string::npos; }

// File system (the fixture's name), container, and the scan's mode (strings, which the
// test log prints as they read).
using CutParam = std::tuple<std::string, std::string, std::string>;

// Where a scan's tree puts the contents of the volume's root folder, below ROOT: there,
// but for NTFS Deep mode, which takes records without the MFT and lists every folder
// it found, the root's own included, under ORPHAN_ENTRY.
std::string rootFolderOf(const std::string& fsName, const std::string& mode) {
    return fsName == "ntfs" && mode == "deep" ? "ORPHAN_ENTRY/" : "";
}
class CutImage : public ::testing::TestWithParam<CutParam> {};

TEST_P(CutImage, IsNeverReportedWhole) {
    const std::string fsName = std::get<0>(GetParam());
    const std::string container = std::get<1>(GetParam());
    const std::string mode = std::string(" --volume 0 --mode ") + std::get<2>(GetParam());
    const std::string disk = testsupport::fixture("cut/" + fsName + "." + container);
    const std::map<std::string, std::string> source = sourceFiles(testsupport::fixture("cut/src"));
    ASSERT_EQ(source.size(), 160u);
    const std::string dir =
        testsupport::scratchDir("cut-" + fsName + "-" + container + "-" + std::get<2>(GetParam()));

    // The whole disk: every file put in is listed with its size and comes out whole.
    ProbeOutput whole = runProbe("list " + shellQuote(disk) + mode, dir);
    ASSERT_EQ(whole.rc, 0) << whole.err;
    const std::set<Entry> all = entriesOf(whole.out);
    const std::string root = rootFolderOf(fsName, std::get<2>(GetParam()));
    for (const auto& [path, bytes] : source) {
        EXPECT_EQ(all.count({"ROOT/" + root + path, false, false, bytes.size()}), 1u) << path;
    }
    const uint64_t diskBytes = fs::file_size(disk);
    for (int percent : {10, 20, 30, 40, 50, 60, 70, 80, 90, 95}) {
        SCOPED_TRACE(fsName + "." + container + " cut to " + std::to_string(percent) + " %");
        const std::string cut = dir + "/cut." + container;
        ASSERT_EQ(run("cp " + shellQuote(disk) + " " + shellQuote(cut) + " && truncate -s " +
                      std::to_string(diskBytes * percent / 100) + " " + shellQuote(cut)),
                  0);
        ProbeOutput volumes = runProbe("volumes " + shellQuote(cut), dir);
        ASSERT_EQ(volumes.rc, 0) << volumes.err;
        EXPECT_NE(volumes.err.find("shorter than its own map"), std::string::npos) << volumes.err;

        ProbeOutput list = runProbe("list " + shellQuote(cut) + mode, dir);
        const std::set<Entry> listed = entriesOf(list.out);
        ASSERT_TRUE(list.rc == 0 || list.rc == 1) << list.rc << " " << list.err;
        for (const Entry& e : listed) EXPECT_EQ(all.count(e), 1u) << "listed but not on the volume: " << std::get<0>(e);
        if (list.rc == 0) {
            EXPECT_EQ(listed.size(), all.size()) << "a listing with exit 0 holds the whole volume";
        } else {
            EXPECT_TRUE(namesImageEnd(list.err)) << list.err;
        }

        const std::string out = dir + "/out";
        ASSERT_EQ(run("rm -rf " + shellQuote(out) + " && mkdir -p " + shellQuote(out)), 0);
        ProbeOutput exported =
            runProbe("export " + shellQuote(cut) + mode + " --path ROOT --out " + shellQuote(out), dir);
        ASSERT_TRUE(exported.rc == 0 || exported.rc == 1) << exported.rc << " " << exported.err;
        const size_t written = wholeFiles(out + "/" + root, source);
        if (exported.rc == 0) {
            EXPECT_EQ(exported.out.rfind("work done", 0), 0u) << exported.out;
            EXPECT_EQ(written, source.size()) << "an export with exit 0 writes every file whole";
        } else {
            EXPECT_EQ(exported.out.find("work done"), std::string::npos) << exported.out;
        }
        if (list.rc == 1) {
            EXPECT_EQ(exported.rc, 1);
            EXPECT_TRUE(namesImageEnd(exported.out + exported.err)) << exported.out << exported.err;
        }
        // The counts are on stdout, whole export or not (one that is not whole prints its
        // summary on stderr); a refused volume ends the export before it counts anything.
        const testsupport::ExportCounts counts = testsupport::parseExportCounts(exported.out);
        if (counts.found) {
            const size_t others = otherFiles(out, out + "/" + root, source);
            EXPECT_GE(static_cast<long long>(written + others), counts.written) << "files said to be whole must be whole";
        }

        // One listed file, extracted: whole or not, a scan that missed part of the volume
        // does not end with exit 0.
        for (const Entry& e : listed) {
            if (std::get<1>(e) || std::get<0>(e).find("/Music/") == std::string::npos) continue;
            const std::string one = dir + "/one";
            std::remove(one.c_str());
            ProbeOutput extracted =
                runProbe("extract " + shellQuote(cut) + mode + " --path " + shellQuote(std::get<0>(e)) + " --out " +
                             shellQuote(one),
                         dir);
            if (list.rc == 1) {
                EXPECT_EQ(extracted.rc, 1) << std::get<0>(e);
            }
            break;
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<CutParam>& info) {
    return std::get<0>(info.param) + "_" + std::get<1>(info.param) + "_" + std::get<2>(info.param);
}

// The containers each file system's disk is cut in. The sanitizer build, many times
// slower, cuts the VDI only: the parsers meet the same cut metadata in every container,
// and the plain build holds all three.
#ifdef GRENVALE_CUT_VDI_ONLY
const std::string kContainers[] = {"vdi"};
#else
const std::string kContainers[] = {"vdi", "vmdk", "vhd"};
#endif

// One line per file system and mode, every container.
INSTANTIATE_TEST_SUITE_P(Fat, CutImage,
                         ::testing::Combine(::testing::Values("fat32", "fat16"), ::testing::ValuesIn(kContainers),
                                            ::testing::Values("standard")),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Ntfs, CutImage,
                         ::testing::Combine(::testing::Values("ntfs"), ::testing::ValuesIn(kContainers),
                                            ::testing::Values("standard", "advanced", "deep")),
                         caseName);
INSTANTIATE_TEST_SUITE_P(FatAdvanced, CutImage,
                         ::testing::Combine(::testing::Values("fat32", "fat16"), ::testing::ValuesIn(kContainers),
                                            ::testing::Values("advanced")),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Ext, CutImage,
                         ::testing::Combine(::testing::Values("ext4"), ::testing::ValuesIn(kContainers),
                                            ::testing::Values("standard")),
                         caseName);
INSTANTIATE_TEST_SUITE_P(HfsPlus, CutImage,
                         ::testing::Combine(::testing::Values("hfsplus"), ::testing::ValuesIn(kContainers),
                                            ::testing::Values("standard", "deep")),
                         caseName);
INSTANTIATE_TEST_SUITE_P(ExFat, CutImage,
                         ::testing::Combine(::testing::Values("exfat"), ::testing::ValuesIn(kContainers),
                                            ::testing::Values("standard")),
                         caseName);
INSTANTIATE_TEST_SUITE_P(ExFatAdvanced, CutImage,
                         ::testing::Combine(::testing::Values("exfat"), ::testing::ValuesIn(kContainers),
                                            ::testing::Values("advanced")),
                         caseName);

}  // namespace
