// Paths and helpers every native suite uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Folder of the images made by tests/fixtures/make-fixtures.sh ($GRENVALE_FIXTURES).
std::string fixtureDir();
// fixtureDir() + "/" + relative; the test fails (not skips) when it is missing, so a
// broken fixture build never passes as "nothing to test".
std::string fixture(const std::string& relative);
// A fresh empty folder `name` of the running test's own under $GRENVALE_SCRATCH.
std::string scratchDir(const std::string& name);
// The probe binary ($GRENVALE_PROBE).
std::string probePath();
// Runs a shell command; returns its exit status and fills `output` with its stdout.
int run(const std::string& command, std::string* output = nullptr);
// What a grenvale-probe command exits with, prints on stdout and says on stderr.
struct ProbeOutput {
    int rc = -1;
    std::string out, err;
};
// Runs the probe with `args` (quoted for the shell by the caller); its stderr passes
// through the file "stderr" in the caller's scratch folder `dir`.
ProbeOutput runProbe(const std::string& args, const std::string& dir);
std::vector<unsigned char> readFile(const std::string& path);
// Copies the file `image` to `copy` cut to `percent` % of its size, as a copy or a
// download that stopped leaves an image file; returns the shell's exit status.
int cutCopy(const std::string& image, const std::string& copy, int percent);
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
// Quotes a path for the shell.
std::string shellQuote(const std::string& text);
// The tab-separated fields of one line (fls and grenvale-probe listings).
std::vector<std::string> splitTabs(const std::string& line);
// A path as grenvale-probe list prints it, back as it stands: \xHH and \\ undone.
std::string unprintPath(const std::string& printed);
// Makes a GPT header sector (512 bytes) that a test changed, or whose entry array it
// changed, check out again as a tool writes it: the CRC-32 of `entries` (the whole array
// the header describes) and then the header's own.
void sealGptHeader(uint8_t* header, const uint8_t* entries, size_t entriesBytes);

// One entry of `fls -r -p -l`: "d/d * 12-144-2:<TAB>path<TAB>mtime ... <TAB>size<TAB>...".
struct FlsEntry {
    std::string head;  // the first field: the types, "*" when deleted, the address
    std::string path;
    char nameType = '-';  // the directory entry's type (before the slash)
    char metaType = '-';  // the metadata's type (after it)
    bool folder = false;  // either type is d
    bool deleted = false;
    uint64_t size = 0;
    std::string inode;  // the address ("12-144-2", "4")
};
// Every entry of fls -r -p -l output, in its order; lines that are not entries are left out.
std::vector<FlsEntry> parseFlsLong(const std::string& text);
// The same from a file (the fixtures' .fls listings).
std::vector<FlsEntry> readFlsLong(const std::string& path);

// One line of `grenvale-probe list`: "D|F<TAB>deleted 0|1<TAB>size<TAB>path".
struct ProbeEntry {
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    std::string path;
};
// Every entry of grenvale-probe list output, in its order.
std::vector<ProbeEntry> parseProbeListing(const std::string& text);

// The counts line of `grenvale-probe export`: "files F written W incomplete I failed X
// skipped S". An export prints it on stdout, last, whole or not.
struct ExportCounts {
    bool found = false;
    long long files = -1, written = -1, incomplete = -1, failed = -1, skipped = -1;
};
// The last counts line in `text` (the export's stdout, alone or with its stderr); none
// found leaves `found` false and every count -1.
ExportCounts parseExportCounts(const std::string& text);

}  // namespace testsupport
