// grenvale-probe carve over tool-made volumes: every placed file is found where The
// Sleuth Kit (istat) or the placing script says, under its category; Save writes the
// placed bytes (whole, for the kinds that end at an end signature or a size field) and
// each saved file opens with its format's own tool; foremost finds nothing the search
// misses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/test_support.h"

using testsupport::fixture;
using testsupport::probePath;
using testsupport::run;
using testsupport::scratchDir;
using testsupport::shellQuote;

namespace {

struct Line {
    std::string category;
    long long offset;
    long long length;
    std::string extension;
};

std::vector<Line> carve(const std::string& image, const std::string& extra, int* rc = nullptr) {
    std::string out;
    int status = run(shellQuote(probePath()) + " carve " + shellQuote(image) + " --volume 0 " + extra + " 2>/dev/null",
                     &out);
    if (rc != nullptr) *rc = status;
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Line l;
        std::string offset, length;
        std::getline(fields, l.category, '\t');
        std::getline(fields, offset, '\t');
        std::getline(fields, length, '\t');
        std::getline(fields, l.extension, '\t');
        l.offset = std::stoll(offset);
        l.length = std::stoll(length);
        lines.push_back(l);
    }
    return lines;
}

struct Truth {
    std::string name;
    long long offset;
    long long size;
};

std::vector<Truth> truth(const std::string& file) {
    std::vector<Truth> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Truth t;
        std::string offset, size;
        std::getline(f, t.name, '\t');
        std::getline(f, offset, '\t');
        std::getline(f, size, '\t');
        t.offset = std::stoll(offset);
        t.size = std::stoll(size);
        out.push_back(t);
    }
    return out;
}

// What each sample's extension is carved as, and whether its length is exact (size
// field or end signature) or the kind's approximate size.
const std::map<std::string, std::pair<std::string, std::string>> kExpected = {
    {"jpg", {"Pictures", "jpg"}},  {"png", {"Pictures", "png"}},    {"gif", {"Pictures", "gif"}},
    {"bmp", {"Pictures", "bmp"}},  {"tif", {"Pictures", "tif"}},    {"webp", {"Pictures", "webp"}},
    {"pdf", {"Documents", "pdf"}}, {"docx", {"Documents", "docx"}}, {"odt", {"Documents", "odt"}},
    {"ods", {"Documents", "ods"}}, {"odp", {"Documents", "odp"}},   {"rtf", {"Documents", "rtf"}},
    {"zip", {"Archives", "zip"}},  {"7z", {"Archives", "7z"}},      {"gz", {"Archives", "gz"}},
    {"xz", {"Archives", "xz"}},    {"bz2", {"Archives", "bz2"}},    {"wav", {"Audio", "wav"}},
    {"mp3", {"Audio", "mp3"}},     {"flac", {"Audio", "flac"}},     {"ogg", {"Audio", "ogg"}},
    {"avi", {"Video", "avi"}},     {"mp4", {"Video", "mp4"}},       {"mov", {"Video", "mov"}},
    {"mkv", {"Video", "mkv"}},     {"exe", {"Executables", "exe"}}, {"db", {"Databases", "db"}},
    // ZIP-based files without a kind of their own: by their first member.
    {"jar", {"Archives", "zip"}},  {"sym", {"Archives", "zip"}},    {"otp", {"Documents", "odp"}},
    {"xlsx", {"Documents", "docx"}},
};
constexpr const char* kSamePicture =
    "[ \"$(identify -format '%m %w %h %n|' {})\" = \"$(identify -format '%m %w %h %n|' {orig})\" ]";

const std::set<std::string> kExactLength = {"jpg", "png", "gif", "bmp", "webp", "wav", "avi", "pdf", "docx",
                                            "odt", "ods", "odp", "zip", "jar", "sym", "otp", "xlsx"};

// How each saved file is opened with its own tool: a command that must succeed on it
// ({} is the saved file, {orig} the file placed, {text} the text the compressed samples
// hold). A file listed longer than it is carries the bytes after it, which these tools
// read past or ignore. Pictures show the placed file's size and frames (a photo cut at
// its thumbnail's end shows the thumbnail's); a PDF shows the title of its last update.
const std::map<std::string, std::string> kOpenWith = {
    {"jpg", kSamePicture},
    {"png", kSamePicture},
    {"gif", kSamePicture},
    {"bmp", "identify {}"},
    {"tif", "identify {}"},
    {"webp", "identify {}"},
    {"pdf",
     "qpdf --check {} && pdfinfo {} | grep -q '^Pages: *1$' && "
     "[ \"$(pdfinfo {} | grep '^Title:')\" = \"$(pdfinfo {orig} | grep '^Title:')\" ]"},
    {"docx", "unzip -tq {}"},
    {"odt", "unzip -tq {}"},
    {"ods", "unzip -tq {}"},
    {"odp", "unzip -tq {}"},
    {"rtf", "file -b {} | grep -q '^Rich Text Format'"},
    {"zip", "unzip -tq {}"},
    {"jar", "unzip -tq {}"},
    {"sym", "unzip -tq {}"},
    {"otp", "unzip -tq {}"},
    {"xlsx", "unzip -tq {}"},
    {"7z", "7z t {}"},
    {"gz", "gzip -dc {} 2>/dev/null | cmp -s - {text}"},
    {"xz", "xz -dc --single-stream {} | cmp -s - {text}"},
    {"bz2", "bzip2 -dc {} 2>/dev/null | cmp -s - {text}"},
    {"wav", "soxi {}"},
    {"flac", "soxi {}"},
    {"ogg", "soxi {}"},
    {"mp3", "file -b {} | grep -q '^Audio file with ID3'"},
    {"avi", "file -b {} | grep -q 'AVI'"},
    {"mp4", "file -b {} | grep -q '^ISO Media'"},
    {"mov", "file -b {} | grep -q 'Apple QuickTime movie'"},
    {"mkv", "file -b {} | grep -q '^Matroska data'"},
    {"exe", "file -b {} | grep -q '^PE32+ executable'"},
    {"db", "sqlite3 {} 'pragma integrity_check' | grep -qx ok"},
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::string extensionOf(const std::string& name) { return name.substr(name.rfind('.') + 1); }

// Checks every placed file of the area's volume; the number found and saved whole.
// `foremostSubset`: every file foremost finds is found too.
int checkVolume(const std::string& area, bool foremostSubset = true) {
    int whole = 0;
    const std::string dir = scratchDir("probe-carve-" + area);
    int rc = -1;
    std::vector<Line> lines = carve(fixture("raw/" + area + ".vdi"), "--out " + shellQuote(dir), &rc);
    EXPECT_EQ(rc, 0);
    std::map<long long, Line> byOffset;
    for (const Line& l : lines) byOffset.emplace(l.offset, l);
    for (const Truth& t : truth(fixture("raw/" + area + ".truth"))) {
        std::string ext = extensionOf(t.name);
        auto found = byOffset.find(t.offset);
        if (found == byOffset.end()) {
            ADD_FAILURE() << t.name << " at " << t.offset << " not found";
            continue;
        }
        const Line& l = found->second;
        EXPECT_EQ(l.category, kExpected.at(ext).first) << t.name;
        EXPECT_EQ(l.extension, kExpected.at(ext).second) << t.name;
        if (kExactLength.count(ext) != 0) {
            EXPECT_EQ(l.length, t.size) << t.name;
        } else {
            EXPECT_GE(l.length, t.size) << t.name;
        }
        // Save wrote the placed bytes (a file listed longer than it is starts with them).
        std::string saved = dir + "/" + std::to_string(t.offset) + "." + l.extension;
        std::string name = t.name;
        if (name[0] == '_') {  // a deleted FAT entry's first character is gone
            for (const char* s : {"shade.gif", "tone.wav"}) {
                if (name.substr(1) == std::string(s).substr(1)) name = s;
            }
        }
        std::string placed = fixture("raw/samples/" + name);
        struct stat st {};
        if (stat(saved.c_str(), &st) != 0 || static_cast<long long>(st.st_size) != l.length) {
            ADD_FAILURE() << t.name << ": " << saved << " not saved at its listed length";
            continue;
        }
        long long common = std::min(l.length, t.size);
        const bool same =
            run("cmp -s -n " + std::to_string(common) + " " + shellQuote(saved) + " " + shellQuote(placed)) == 0;
        EXPECT_TRUE(same) << t.name;
        if (same && l.length == t.size) ++whole;
        std::string open =
            replaced(replaced(replaced(kOpenWith.at(ext), "{text}", shellQuote(fixture("raw/samples/text.txt"))),
                              "{orig}", shellQuote(placed)),
                     "{}", shellQuote(saved));
        EXPECT_EQ(run("(" + open + ") >/dev/null 2>&1"), 0) << t.name << ": " << open;
    }
    // foremost (sector-aligned quick mode) finds nothing the search misses.
    if (foremostSubset) {
        std::ifstream oracle(fixture("raw/" + area + ".foremost"));
        long long offset = 0;
        int checked = 0;
        while (oracle >> offset) {
            EXPECT_EQ(byOffset.count(offset), 1u) << "foremost found a file at " << offset;
            ++checked;
        }
        EXPECT_GT(checked, 4);
    }
    return whole;
}

TEST(ProbeCarve, FatVolumeWithDeletedFiles) { checkVolume("fat"); }

TEST(ProbeCarve, FilesPlacedAtChunkEdges) {
    checkVolume("placed");
    // Nothing else is listed on the placed volume.
    EXPECT_EQ(carve(fixture("raw/placed.vdi"), "").size(), truth(fixture("raw/placed.truth")).size());
}

// A table of placements (tests/fixtures/raw/make.sh): files whose first end bytes after
// their start lie inside them (a camera photo's thumbnail, an animation's LZW data, the
// original revision of an updated PDF) and ends straddling a sector or a chunk boundary
// (JPEG's EOI, GIF's trailer, PDF's "%%EOF", ZIP's end of central directory, PNG's
// IEND): each is listed and saved whole and opens as the placed file does.
TEST(ProbeCarve, EndsWhereverTheyFall) {
    checkVolume("ends");
    EXPECT_EQ(carve(fixture("raw/ends.vdi"), "").size(), truth(fixture("raw/ends.truth")).size());
}

// Jars of Debian's packages, the JDK's ct.sym, a fat jar of stored jars, a jar by the
// JDK's jar, a ZIP64 archive, an OpenDocument template right after a jar and an Office
// Open XML workbook: members' local headers on sector boundaries inside them are no
// finds, every archive ends at its own end record, whatever kind the files after it
// are, and each is saved byte for byte and passes unzip's test (the jar stored in the
// fat jar on a sector boundary too: it is in the truth). foremost carves fewer of them
// whole (and lists an inner header as a jar, so it is no oracle of offsets here).
TEST(ProbeCarve, ZipBasedFilesEndAtTheirOwnRecord) {
    std::ifstream inner(fixture("raw/zips.inner"));
    int innerHeaders = 0;
    ASSERT_TRUE(inner >> innerHeaders);
    EXPECT_GT(innerHeaders, 10) << "the packaged files changed: too few local headers on sector boundaries";
    const int whole = checkVolume("zips", false);
    const std::vector<Truth> placed = truth(fixture("raw/zips.truth"));
    EXPECT_EQ(whole, static_cast<int>(placed.size()));
    EXPECT_EQ(carve(fixture("raw/zips.vdi"), "").size(), placed.size());
    std::ifstream foremost(fixture("raw/zips.foremost-same"));
    int foremostWhole = 0;
    ASSERT_TRUE(foremost >> foremostWhole);
    EXPECT_GT(whole, foremostWhole);
}

// A volume of 16.25 MiB on a disk that ends with it: the files in its last quarter MiB
// (a PNG 4 KiB into it, a PDF, a GIF in its last sectors) and a WAV that runs into it
// are found and saved whole; nothing is read past the disk.
TEST(ProbeCarve, LastPartialMiBOfTheVolume) {
    const std::vector<Truth> placed = truth(fixture("raw/tail.truth"));
    EXPECT_EQ(checkVolume("tail"), static_cast<int>(placed.size()));
    EXPECT_EQ(carve(fixture("raw/tail.vdi"), "").size(), placed.size());
}

TEST(ProbeCarve, SignatureFileOptionAndErrors) {
    const std::string dir = scratchDir("probe-carve-options");
    // A one-record file: only JPEG starts.
    std::string out;
    int rc = run(shellQuote(probePath()) + " --help", &out);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("carve IMAGE --volume N"), std::string::npos);
    std::vector<unsigned char> shipped = testsupport::readFile(GRENVALE_SIGNATURE_FILE);
    ASSERT_GE(shipped.size(), 177u);
    std::vector<unsigned char> first(shipped.begin(), shipped.begin() + 177);
    testsupport::writeFile(dir + "/jpg.txt", first);
    std::vector<Line> lines = carve(fixture("raw/placed.vdi"), "--signatures " + shellQuote(dir + "/jpg.txt"), &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].extension, "jpg");
    testsupport::writeFile(dir + "/bad.txt", std::vector<unsigned char>(100, 1));
    carve(fixture("raw/placed.vdi"), "--signatures " + shellQuote(dir + "/bad.txt"), &rc);
    EXPECT_EQ(rc, 2);
    carve(fixture("raw/placed.vdi"), "--signatures " + shellQuote(dir + "/none.txt"), &rc);
    EXPECT_EQ(rc, 2);
}

}  // namespace
