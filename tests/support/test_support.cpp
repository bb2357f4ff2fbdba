/*
 * Gives native tests their fixture and scratch paths, runs shell commands and the probe binary,
 * and parses fls, probe listing and export-count output into structs. Scratch folders are kept
 * apart per test under $GRENVALE_SCRATCH. A gtest listener, installed when the program loads,
 * deletes a test's scratch folder after the test passes. Each environment setting falls back to a
 * compiled-in default.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/crc32.h"

namespace testsupport {

#ifndef GRENVALE_DEFAULT_FIXTURES
#define GRENVALE_DEFAULT_FIXTURES "build/fixtures"
#endif
#ifndef GRENVALE_DEFAULT_SCRATCH
#define GRENVALE_DEFAULT_SCRATCH "/tmp/grenvale-scratch"
#endif
#ifndef GRENVALE_DEFAULT_PROBE
#define GRENVALE_DEFAULT_PROBE "grenvale-probe"
#endif

namespace {
// An unset variable and an empty one both give the fallback.
std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}
}  // namespace

std::string fixtureDir() { return env("GRENVALE_FIXTURES", GRENVALE_DEFAULT_FIXTURES); }

std::string fixture(const std::string& relative) {
    std::string path = fixtureDir() + "/" + relative;
    struct stat st{};
    // EXPECT, not ASSERT: the failure is recorded but the test goes on, and the path is returned
    // anyway.
    EXPECT_EQ(stat(path.c_str(), &st), 0) << "missing fixture " << path
                                          << " (run tests/fixtures/make-fixtures.sh)";
    return path;
}

namespace {
// The scratch folder of one test: ctest runs tests side by side, and two of them asking
// for one name must not empty each other's folder.
std::string testScratchRoot(const ::testing::TestInfo& test) {
    std::string own = std::string(test.test_suite_name()) + "." + test.name();
    // Typed and parameterised gtest names contain '/', which would nest folders. For example,
    // "Sizes/Reader" and "Reads/2" become "Sizes_Reader.Reads_2".
    for (char& c : own)
        if (c == '/') c = '_';
    return env("GRENVALE_SCRATCH", GRENVALE_DEFAULT_SCRATCH) + "/" + own;
}

// A test that passed leaves no scratch behind: the suites together write gigabytes of
// images, more than a build machine may have spare. A failed test keeps its folder to be
// looked at, and GRENVALE_KEEP_SCRATCH=1 keeps every folder.
class ScratchSweeper : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult* result = test.result();
        // The folder is kept when there is no result, when the test failed, or when
        // GRENVALE_KEEP_SCRATCH is exactly "1".
        if (result == nullptr || result->Failed() || env("GRENVALE_KEEP_SCRATCH", "0") == "1") return;
        run("rm -rf " + shellQuote(testScratchRoot(test)));
    }
};

// Registers the listener during static initialisation, before any test runs; gtest's listener list
// owns the object once it is appended.
const bool sweeperInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchSweeper);
    return true;
}();
}  // namespace

std::string scratchDir(const std::string& name) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test the shared root is used directly.
    std::string root = test != nullptr ? testScratchRoot(*test) : env("GRENVALE_SCRATCH", GRENVALE_DEFAULT_SCRATCH);
    std::string dir = root + "/" + name;
    // Deleting first means the folder is always empty, so a second call with the same name in one
    // test wipes what the first call left.
    run("rm -rf " + shellQuote(dir) + " && mkdir -p " + shellQuote(dir));
    return dir;
}

std::string probePath() { return env("GRENVALE_PROBE", GRENVALE_DEFAULT_PROBE); }

int run(const std::string& command, std::string* output) {
    // Only stdout is captured; stderr goes wherever the process's own stderr goes.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    if (output != nullptr) *output = text;
    // Returns -1 when popen fails or the command did not exit normally (for example, killed by a
    // signal). `output` is filled whatever the status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProbeOutput runProbe(const std::string& args, const std::string& dir) {
    ProbeOutput said;
    const std::string errFile = dir + "/stderr";
    // `dir` must already exist, because the shell creates the stderr file there. `args` is passed
    // on unquoted.
    said.rc = run(shellQuote(probePath()) + " " + args + " 2>" + shellQuote(errFile), &said.out);
    // A missing stderr file reads as empty.
    const std::vector<unsigned char> err = readFile(errFile);
    said.err.assign(err.begin(), err.end());
    return said;
}

std::vector<unsigned char> readFile(const std::string& path) {
    // One read of the whole file: a byte-wise stream iterator takes minutes over the
    // volume images in an unoptimised sanitizer build.
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    unsigned char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

int cutCopy(const std::string& image, const std::string& copy, int percent) {
    // Shell integer arithmetic rounds down: a 1000-byte image at 37 gives 370 bytes.
    return run("cp " + shellQuote(image) + " " + shellQuote(copy) + " && truncate -s $(( $(stat -c %s " +
               shellQuote(image) + ") * " + std::to_string(percent) + " / 100 )) " + shellQuote(copy));
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(out);
}

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    // "a\t\tb" gives "a", "", "b"; a trailing tab adds no empty last field, and an empty line
    // gives no fields.
    for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
    return parts;
}

void sealGptHeader(uint8_t* header, const uint8_t* entries, size_t entriesBytes) {
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    // The entry-array CRC (offset 88) lies inside the header, so it must be written before the
    // header CRC. The header CRC field (offset 16) is zeroed first, because the CRC is computed
    // with that field as zero.
    put32(88, platform::crc32(entries, entriesBytes));
    put32(16, 0);
    // The header size is taken from the low 16 bits of the field at offset 12 and capped at one
    // 512-byte sector.
    const size_t headerSize = header[12] | header[13] << 8;
    put32(16, platform::crc32(header, headerSize < 512 ? headerSize : 512));
}

std::string unprintPath(const std::string& printed) {
    std::string out;
    out.reserve(printed.size());
    for (size_t i = 0; i < printed.size(); ++i) {
        if (printed[i] == '\\' && i + 1 < printed.size() && printed[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (printed[i] == '\\' && i + 3 < printed.size() && printed[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(printed.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += printed[i];
        }
    }
    return out;
}

std::vector<FlsEntry> parseFlsLong(const std::string& text) {
    std::vector<FlsEntry> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto parts = splitTabs(line);
        // Skips lines with fewer than 7 fields or whose first field does not look like "t/t...".
        if (parts.size() < 7 || parts[0].size() < 3 || parts[0][1] != '/') continue;
        const std::string& head = parts[0];
        size_t colon = head.rfind(':');
        // The address lies between the last space before the last colon and that colon: "d/d *
        // 12-144-2:" gives "12-144-2".
        size_t space = colon == std::string::npos ? std::string::npos : head.rfind(' ', colon);
        if (space == std::string::npos) continue;
        FlsEntry e;
        e.head = head;
        e.path = parts[1];
        e.nameType = head[0];
        e.metaType = head[2];
        e.folder = e.nameType == 'd' || e.metaType == 'd';
        e.deleted = head.find('*') != std::string::npos;
        // std::stoull throws if the size field is not a number.
        e.size = std::stoull(parts[6]);
        e.inode = head.substr(space + 1, colon - space - 1);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<FlsEntry> readFlsLong(const std::string& path) {
    auto bytes = readFile(path);
    return parseFlsLong(std::string(bytes.begin(), bytes.end()));
}

std::vector<ProbeEntry> parseProbeListing(const std::string& text) {
    std::vector<ProbeEntry> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto parts = splitTabs(line);
        // Lines with any other field count are skipped.
        if (parts.size() != 4) continue;
        ProbeEntry e;
        e.folder = parts[0] == "D";
        e.deleted = parts[1] == "1";
        e.size = std::stoull(parts[2]);
        e.path = unprintPath(parts[3]);
        out.push_back(std::move(e));
    }
    return out;
}

ExportCounts parseExportCounts(const std::string& text) {
    ExportCounts counts;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        ExportCounts c;
        if (std::sscanf(line.c_str(), "files %lld written %lld incomplete %lld failed %lld skipped %lld", &c.files,
                        &c.written, &c.incomplete, &c.failed, &c.skipped) == 5) {
            c.found = true;
            counts = c;
        }
    }
    return counts;
}

}  // namespace testsupport
