// grenvale-probe extract: writes one file, found by its path below ROOT, through the
// parser's extraction with its times. Exit 1 when the file could not be written
// completely (an unreadable cluster, a failed write) or the scan could not read all of
// the volume's metadata, 2 for bad input.
#include <cstdio>

#include "platform/output_file.h"
#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_scan.h"
#include "wizard/image_notices.h"

namespace {

int extractCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    probe::expectScanOptions(options, true);
    probe::expectPathOptions(options);
    options.expect("--out", 1);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("extract needs exactly one IMAGE");
    std::string path, outPath;
    if (!options.value("--path", path)) return probe::badInput("extract needs --path ROOT/...");
    if (!options.value("--out", outPath)) return probe::badInput("extract needs --out FILE");
    if (platform::pathExists(platform::fromUtf8(outPath))) return probe::badInput("output exists: " + outPath);
    probe::VolumeScanRun run;
    if (int rc = probe::scanVolume(options, "extract", true, run); rc != probe::kExitOk) return rc;
    browser::TreeRules& adapter = run.adapter();
    browser::EntryRef found = browser::kNoEntry;
    if (int rc = probe::findOnePath(run, options, path, found); rc != probe::kExitOk) return rc;
    if (found == browser::kNoEntry) return probe::badInput("no entry " + path);
    if (adapter.isFolder(found) || !adapter.isFile(found)) return probe::badInput(path + " is no file");
    if (adapter.writeFile(found, platform::fromUtf8(outPath)) != browser::WriteResult::Written) {
        std::fprintf(stderr, "grenvale-probe: %s was not written completely\n", path.c_str());
        const std::wstring note = wizard::exportImageNote(run.reader);
        if (!note.empty()) std::fprintf(stderr, "grenvale-probe: %s\n", platform::toUtf8(note).c_str());
        probe::reportIncompleteScan(run);
        return probe::kExitFailed;
    }
    // The file is whole, but the scan that found it did not see the whole volume.
    return probe::reportIncompleteScan(run) ? probe::kExitFailed : probe::kExitOk;
}

const bool registered = probe::registerCommand(
    {"extract",
     "extract IMAGE --volume N [--gpt] [--mode ...] --path ROOT/... [--deleted D] --out FILE  write one file with its "
     "times (of the entries a path names, the live one; --deleted D: the D-th deleted one, from 1, in list order)",
     extractCommand});

}  // namespace
