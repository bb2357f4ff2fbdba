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
    // The closing text of an export that is not whole is on stderr.
    int rc = run(shellQuote(testsupport::probePath()) + " export " + shellQuote(vdi) + " --volume 0 --path " +
                     shellQuote(folder) + " --out " + shellQuote(out) + " 2>&1",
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
    // The volume's bad-cluster list is counted and never written, by design: the export of
    // an undamaged volume is whole, and its summary names that file.
    std::string out = exportVolume(testsupport::fixture("ntfs/main.vdi"), "export-main", "ROOT", &text);
    EXPECT_EQ(text.rfind("work done. $BadClus (the volume's bad-cluster list) was not written.\n", 0), 0u) << text;
    EXPECT_NE(text.find(" skipped 1\n"), std::string::npos) << text;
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

namespace {

uint64_t le(const std::vector<unsigned char>& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
    return v;
}

// Renames MFT record `inode` of the NTFS volume `volume` (a raw image) to `name` (dots
// only, as no tool makes such a folder) in every $FILE_NAME of the record, and writes
// the changed record into the disk image `vdi`, whose partition starts at 1 MiB.
void renameRecord(const std::string& volume, const std::string& vdi, uint64_t inode, const std::string& name) {
    std::vector<unsigned char> image = testsupport::readFile(volume);
    ASSERT_GT(image.size(), 512u);
    uint64_t cluster = le(image, 0x0B, 2) * image[0x0D];
    auto perRecord = static_cast<int8_t>(image[0x40]);
    uint64_t recordSize = perRecord < 0 ? uint64_t{1} << -perRecord : perRecord * cluster;
    uint64_t at = le(image, 0x30, 8) * cluster + inode * recordSize;  // inside the MFT's first extent
    ASSERT_LE(at + recordSize, image.size());
    std::vector<unsigned char> record(image.begin() + at, image.begin() + at + recordSize);
    ASSERT_EQ(std::string(record.begin(), record.begin() + 4), "FILE");
    int renamed = 0;
    for (size_t a = le(record, 0x14, 2); a + 8 < record.size();) {
        uint32_t type = static_cast<uint32_t>(le(record, a, 4)), length = static_cast<uint32_t>(le(record, a + 4, 4));
        if (type == 0xFFFFFFFF || length == 0) break;
        if (type == 0x30 && record[a + 8] == 0) {
            size_t content = a + le(record, a + 0x14, 2);
            ASSERT_LT(content + 0x42 + 2 * name.size(), 510u);  // clear of the first sector's fix-up
            record[content + 0x40] = static_cast<unsigned char>(name.size());
            for (size_t i = 0; i < name.size(); ++i) {
                record[content + 0x42 + 2 * i] = static_cast<unsigned char>(name[i]);
                record[content + 0x43 + 2 * i] = 0;
            }
            ++renamed;
        }
        a += length;
    }
    ASSERT_GT(renamed, 0);
    std::string patch = vdi + ".record";
    ASSERT_TRUE(testsupport::writeFile(patch, record));
    ASSERT_EQ(run("qemu-io -f vdi " + shellQuote(vdi) + " -c " +
                  shellQuote("write -q -s " + patch + " " + std::to_string((1u << 20) + at) + " " +
                             std::to_string(recordSize)) +
                  " >/dev/null"),
              0);
}

}  // namespace

// Folders whose records name them "." or "..": only the root's entry for itself is
// passed over; these are exported, with everything below them, under "_".
TEST(ProbeExport, FoldersNamedDotsAreExportedUnderAPlaceholder) {
    std::string img = testsupport::fixture("ntfs/main.img");
    std::string dir = testsupport::scratchDir("export-dots");
    std::string vdi = dir + "/dots.vdi";
    ASSERT_EQ(run("cp " + shellQuote(testsupport::fixture("ntfs/main.vdi")) + " " + shellQuote(vdi)), 0);
    struct Case {
        const char* path;      // in the volume, as made
        const char* name;      // the name the record is given
        const char* exported;  // where its files land
    } cases[] = {{"/Docs/Nested", ".", "Docs/_"}, {"/Compressed", "..", "_"}};
    for (const Case& c : cases) {
        std::string inode;
        run("ifind -n " + shellQuote(c.path) + " " + shellQuote(img), &inode);
        ASSERT_FALSE(inode.empty()) << c.path;
        renameRecord(img, vdi, std::stoull(inode), c.name);
    }
    std::string text;
    std::string out = exportVolume(vdi, "export-dots-out", "ROOT", &text);
    EXPECT_EQ(text.rfind("work done", 0), 0u) << text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string inode, listing;
        run("ifind -n " + shellQuote(c.path) + " " + shellQuote(img), &inode);
        // Every file below the folder, from The Sleuth Kit: "r/r 70-128-2:<TAB>Deep/deep.txt".
        run("fls -r -F -p " + shellQuote(img) + " " + inode, &listing);
        std::istringstream in(listing);
        int files = 0;
        for (std::string line; std::getline(in, line);) {
            size_t tab = line.find('\t');
            ASSERT_NE(tab, std::string::npos) << line;
            std::string number = line.substr(4, line.find('-', 4) - 4);
            std::string path = out + "/" + c.exported + "/" + line.substr(tab + 1);
            EXPECT_EQ(run("icat " + shellQuote(img) + " " + number + " | cmp -s - " + shellQuote(path)), 0) << path;
            ++files;
        }
        EXPECT_GT(files, 0);
    }
}

// On every file system a name already taken in the output folder is never overwritten:
// the file is created new, refused, and written under the next unique name.
TEST(ProbeExport, NamesTakenOnDiskMoveToTheNextUniqueName) {
    struct Case {
        const char* vdi;
        const char* img;
        const char* file;  // below ROOT/Docs
        const char* next;  // the name it then takes
    } cases[] = {
        {"ntfs/main.vdi", "ntfs/main.img", "small.txt", "small (1).txt"},
        {"fat/fat16.vdi", "fat/fat16.img", "small.txt", "small (1).txt"},
        {"ext/ext4.vdi", "ext/ext4.img", "medium.bin", "medium (1).bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vdi);
        std::string out = testsupport::scratchDir("export-taken") + "/out";
        ASSERT_EQ(run("mkdir " + shellQuote(out)), 0);
        ASSERT_TRUE(testsupport::writeFile(out + "/" + c.file, {'o', 'l', 'd'}));
        std::string text;
        run(shellQuote(testsupport::probePath()) + " export " + shellQuote(testsupport::fixture(c.vdi)) +
                " --volume 0 --path ROOT/Docs --out " + shellQuote(out),
            &text);
        EXPECT_NE(text.find(" failed 0 "), std::string::npos) << text;
        EXPECT_EQ(testsupport::readFile(out + "/" + c.file), (std::vector<unsigned char>{'o', 'l', 'd'}));
        std::string img = testsupport::fixture(c.img), inode, icat;
        run("ifind -n " + shellQuote(std::string("/Docs/") + c.file) + " " + shellQuote(img), &inode);
        ASSERT_FALSE(inode.empty());
        run("icat " + shellQuote(img) + " " + inode, &icat);
        EXPECT_EQ(testsupport::readFile(out + "/" + c.next), std::vector<unsigned char>(icat.begin(), icat.end()));
    }
}

// A FAT16 volume of 60 files (mkfs.fat, mcopy) in a VDI (qemu-img) whose image file was
// cut short: the export writes what the file holds and exits 1; stdout has its counts
// only, stderr its closing text, which names the files written incomplete (the first
// 20 in the order written, then how many more): exactly the files whose bytes differ
// from those put in.
TEST(ProbeExport, IncompleteFilesAreNamedOnStderr) {
    const std::string dir = testsupport::scratchDir("export-incomplete-names");
    const std::string d = shellQuote(dir);
    const std::string make =
        "cd " + d + " && rm -rf src out && mkdir src out && for i in $(seq -w 1 60); do head -c 150000 /dev/urandom "
        "> src/f$i.bin; done && rm -f v.img && truncate -s 32M v.img && mkfs.fat -F 16 v.img >/dev/null && "
        "MTOOLS_SKIP_CHECK=1 mcopy -i v.img src/* ::/ && rm -f d.raw && truncate -s 34M d.raw && "
        "printf 'label: dos\\nstart=2048, type=6\\n' | sfdisk -q d.raw && "
        "dd if=v.img of=d.raw bs=1M seek=1 conv=notrunc status=none && rm -f d.vdi && "
        "qemu-img convert -f raw -O vdi d.raw d.vdi";
    ASSERT_EQ(run("bash -c " + shellQuote(make)), 0);
    // The header, the map and the disk's first 5 MiB: the FATs and the root folder, and
    // the files that lie there.
    std::vector<unsigned char> vdi = testsupport::readFile(dir + "/d.vdi");
    const uint32_t dataOffset = vdi[0x158] | vdi[0x159] << 8 | vdi[0x15A] << 16 | uint32_t{vdi[0x15B]} << 24;
    vdi.resize(dataOffset + (5u << 20));
    ASSERT_TRUE(testsupport::writeFile(dir + "/cut.vdi", vdi));

    std::string out;
    const int rc = run(shellQuote(testsupport::probePath()) + " export " + shellQuote(dir + "/cut.vdi") +
                           " --volume 0 --path ROOT --out " + shellQuote(dir + "/out") + " 2>" +
                           shellQuote(dir + "/err.txt"),
                       &out);
    EXPECT_EQ(rc, 1) << out;
    const std::vector<unsigned char> errBytes = testsupport::readFile(dir + "/err.txt");
    const std::string err(errBytes.begin(), errBytes.end());

    // The files that differ from those put in, in the order written (the folder's).
    std::vector<std::string> differ;
    for (int i = 1; i <= 60; ++i) {
        const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + ".bin";
        if (run("cmp -s " + shellQuote(dir + "/src/" + name) + " " + shellQuote(dir + "/out/" + name)) != 0) {
            differ.push_back(name);
        }
    }
    ASSERT_GT(differ.size(), 20u) << "the cut left too few files incomplete for the case";
    ASSERT_LT(differ.size(), 60u);
    std::ostringstream want;
    want << "\nIncomplete (zeros where their data could not be read):";
    for (size_t i = 0; i < 20; ++i) want << "\n" << differ[i];
    want << "\n... and " << differ.size() - 20 << " more.\n";
    EXPECT_EQ(err.rfind("grenvale-probe: Export incomplete: ", 0), 0u) << err;
    EXPECT_NE(err.find(want.str()), std::string::npos) << err;
    EXPECT_EQ(out, "files 60 written " + std::to_string(60 - differ.size()) + " incomplete " +
                       std::to_string(differ.size()) + " failed 0 skipped 0\n");
}
