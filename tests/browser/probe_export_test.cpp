// The folder export of real NTFS volumes (made by mkntfs and ntfs-3g), run through
// grenvale-probe export, against The Sleuth Kit: contents from icat and tsk_recover,
// modification times from fls's body file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tests/support/test_support.h"

using testsupport::run;
using testsupport::shellQuote;

namespace {

std::string exportVolume(const std::string& vdi, const std::string& name, const std::string& folder,
                         std::string* output = nullptr, int expectedStatus = 0) {
    std::string out = testsupport::scratchDir(name) + "/out";
    std::string text;
    int rc = run(shellQuote(testsupport::probePath()) + " export " + shellQuote(vdi) + " --volume 0 --path " +
                     shellQuote(folder) + " --out " + shellQuote(out),
                 &text);
    EXPECT_EQ(rc, expectedStatus) << text;
    if (output != nullptr) *output = text;
    return out;
}

// Relative paths of every file below `dir`, sorted.
std::vector<std::string> filesBelow(const std::string& dir) {
    std::string listing;
    run("cd " + shellQuote(dir) + " && find . -type f | sed 's|^\\./||' | LC_ALL=C sort", &listing);
    std::vector<std::string> files;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) files.push_back(line);
    return files;
}

// Modification times by inode from fls's body file (fields: md5|name|inode|mode|uid|gid|size|atime|mtime|...).
std::map<std::string, long long> mtimesByInode(const std::string& image) {
    std::string body;
    run("fls -r -m / " + shellQuote(image), &body);
    std::map<std::string, long long> times;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
        if (f.size() < 9) continue;
        std::string inode = f[2].substr(0, f[2].find('-'));
        times[inode] = std::stoll(f[8]);
    }
    return times;
}

long long mtimeOf(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtim.tv_sec) : -1;
}

}  // namespace

TEST(ProbeExport, HostileNamesStayInsideTheOutputFolder) {
    std::string img = testsupport::fixture("browser/hostile.img");
    std::string out = exportVolume(testsupport::fixture("browser/hostile.vdi"), "export-hostile", "ROOT/Docs");
    // Exported name -> inode of the file it must hold (from the fls listing of the volume).
    const std::map<std::string, std::string> expected = {
        {".._.._evil.txt", "66"}, {"a_b.txt", "67"},   {"_CON", "68"},        {"_nul.txt", "69"},
        {"trail", "70"},          {"README", "71"},    {"Readme (1)", "72"}, {"_", "73"},
        {"Nested/big.bin", "75"}, {"Nested/deep.txt", "74"},
    };
    std::vector<std::string> files = filesBelow(out);
    std::vector<std::string> wanted;
    for (const auto& [path, inode] : expected) wanted.push_back(path);
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(files, wanted);
    auto times = mtimesByInode(img);
    for (const auto& [path, inode] : expected) {
        std::string icat;
        run("icat " + shellQuote(img) + " " + inode + " | cmp -s - " + shellQuote(out + "/" + path) + "; echo $?",
            &icat);
        EXPECT_EQ(icat, "0\n") << path;
        EXPECT_EQ(mtimeOf(out + "/" + path), times[inode]) << path;
    }
    // Nothing beside the output folder: its parent holds the output folder alone.
    std::string parent;
    run("ls -A " + shellQuote(out + "/.."), &parent);
    EXPECT_EQ(parent, "out\n");
}

TEST(ProbeExport, RecycledFilesTakeTheirFormerNames) {
    std::string out = exportVolume(testsupport::fixture("browser/hostile.vdi"), "export-recycle", "ROOT/$RECYCLE.BIN");
    std::vector<std::string> files = filesBelow(out);
    const std::string sid = "S-1-5-21-1004336348-1177238915-682003330-1001/";
    std::vector<std::string> wanted = {sid + "$IAB12CD.txt", sid + "$IEV1L00.jpg", sid + "$INONAME.dat",
                                       sid + "$RNONAME.dat", sid + "evil.jpg",     sid + "report.txt"};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(files, wanted);
    EXPECT_EQ(testsupport::readFile(out + "/" + sid + "report.txt"),
              std::vector<unsigned char>({'t', 'h', 'e', ' ', 'r', 'e', 'p', 'o', 'r', 't', '\n'}));
}

TEST(ProbeExport, WholeVolumeMatchesTskRecover) {
    std::string img = testsupport::fixture("ntfs/main.img");
    std::string text;
    // $BadClus is counted and never written, so the export does not end as "work done".
    std::string out = exportVolume(testsupport::fixture("ntfs/main.vdi"), "export-main", "ROOT", &text, 1);
    EXPECT_EQ(text.find("work done"), std::string::npos) << text;
    EXPECT_NE(text.find("0 could not be written, 0 are incomplete, 1 were skipped."), std::string::npos) << text;
    EXPECT_EQ(mtimeOf(out + "/$BadClus"), -1);
    std::string tsk = testsupport::scratchDir("export-main-tsk");
    ASSERT_EQ(run("tsk_recover -a " + shellQuote(img) + " " + shellQuote(tsk) + " >/dev/null 2>&1"), 0);
    std::vector<std::string> theirs = filesBelow(tsk);
    ASSERT_GT(theirs.size(), 100u);
    std::string differing;
    // Every file of tsk_recover's, and each the same; ours may hold more (the system files).
    run("diff -rq " + shellQuote(tsk) + " " + shellQuote(out) + " | grep -v '^Only in " + out + "'", &differing);
    EXPECT_EQ(differing, "") << "files that differ from tsk_recover's or are missing";
}

TEST(ProbeExport, BadRequestsAreRefused) {
    std::string vdi = testsupport::fixture("browser/hostile.vdi");
    std::string dir = testsupport::scratchDir("export-bad");
    std::string probe = shellQuote(testsupport::probePath());
    EXPECT_EQ(run(probe + " export " + shellQuote(vdi) + " --volume 0 --path ROOT/Docs/README --out " +
                  shellQuote(dir + "/o") + " 2>/dev/null"),
              2);  // a file, not a folder
    EXPECT_EQ(run(probe + " export " + shellQuote(vdi) + " --volume 0 --path ROOT/Nope --out " +
                  shellQuote(dir + "/o") + " 2>/dev/null"),
              2);
    EXPECT_EQ(run(probe + " export /nonexistent.vdi --volume 0 --path ROOT --out " + shellQuote(dir + "/o") +
                  " 2>/dev/null"),
              2);
}
