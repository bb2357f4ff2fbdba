// Paths and helpers every native suite uses.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Folder of the images made by tests/fixtures/make-fixtures.sh ($GRENVALE_FIXTURES).
std::string fixtureDir();
// fixtureDir() + "/" + relative; the test fails (not skips) when it is missing, so a
// broken fixture build never passes as "nothing to test".
std::string fixture(const std::string& relative);
// A fresh empty folder for this test under $GRENVALE_SCRATCH.
std::string scratchDir(const std::string& name);
// The probe binary ($GRENVALE_PROBE).
std::string probePath();
// Runs a shell command; returns its exit status and fills `output` with its stdout.
int run(const std::string& command, std::string* output = nullptr);
std::vector<unsigned char> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
// Quotes a path for the shell.
std::string shellQuote(const std::string& text);
// The tab-separated fields of one line (fls and grenvale-probe listings).
std::vector<std::string> splitTabs(const std::string& line);
// A path as grenvale-probe list prints it, back as it stands: \xHH and \\ undone.
std::string unprintPath(const std::string& printed);

}  // namespace testsupport
