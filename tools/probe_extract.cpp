// grenvale-probe extract: writes one NTFS file, found by its path below ROOT, through
// the parser's extraction with its times. Exit 1 when the file could not be written
// completely (an unreadable cluster, a failed write), 2 for bad input.
#include <cstdio>

#include "platform/output_file.h"
#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_ntfs.h"

namespace {

int extractCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    probe::expectNtfsOptions(options, false);
    options.expect("--path", 1);
    options.expect("--out", 1);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("extract needs exactly one IMAGE");
    std::string path, outPath;
    if (!options.value("--path", path)) return probe::badInput("extract needs --path ROOT/...");
    if (!options.value("--out", outPath)) return probe::badInput("extract needs --out FILE");
    if (platform::pathExists(platform::fromUtf8(outPath))) return probe::badInput("output exists: " + outPath);
    probe::NtfsScan scan;
    if (int rc = probe::scanNtfsVolume(options, "extract", false, scan); rc != probe::kExitOk) return rc;
    ntfs& parser = scan.parser;
    int64_t found = probe::findNtfsPath(scan, platform::fromUtf8(path));
    if (found < 0) return probe::badInput("no entry " + path);
    if (parser.entryTable[found].directoryMark == 'D') return probe::badInput(path + " is a folder");
    bool ok = parser.extractFileTo(found, platform::fromUtf8(outPath));
    if (!ok || parser.lastExtractIncomplete) {
        std::fprintf(stderr, "grenvale-probe: %s was not written completely\n", path.c_str());
        return probe::kExitFailed;
    }
    return probe::kExitOk;
}

const bool registered = probe::registerCommand(
    {"extract", "extract IMAGE --volume N --path ROOT/... --out FILE  write one NTFS file with its times", extractCommand});

}  // namespace
