// grenvale-probe extract: writes one NTFS file, found by its path below ROOT, through
// the parser's extraction with its times. Exit 1 when the file could not be written
// completely (an unreadable cluster, a failed write), 2 for bad input.
#include <cstdio>

#include "filesystems/ntfs/ntfs_scan.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_image.h"
#include "wizard/shared_state.h"

namespace {

int extractCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    options.expect("--volume", 1);
    options.expect("--path", 1);
    options.expect("--out", 1);
    options.expect("--mode", 1);
    options.expect("--gpt", 0);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("extract needs exactly one IMAGE");
    long long volumeIndex = 0;
    bool bad = false;
    std::string path, outPath, modeText = "standard";
    if (!options.number("--volume", volumeIndex, bad) || bad) return probe::badInput("extract needs --volume N");
    if (!options.value("--path", path)) return probe::badInput("extract needs --path ROOT/...");
    if (!options.value("--out", outPath)) return probe::badInput("extract needs --out FILE");
    options.value("--mode", modeText);
    ntfsscan::Mode mode = modeText == "deep" ? ntfsscan::Mode::Deep : ntfsscan::Mode::Standard;
    if (modeText != "deep" && modeText != "standard") return probe::badInput("--mode is standard or deep");
    if (platform::pathExists(platform::fromUtf8(outPath))) return probe::badInput("output exists: " + outPath);

    readWriteInterface* reader = nullptr;
    VolumeRecord volume;
    std::string error;
    if (!probe::openVolume(options.positional()[0], static_cast<int>(volumeIndex), options.flag("--gpt"), reader,
                           volume, error)) {
        return probe::badInput(error);
    }
    ntfs parser;
    ntfsscan::TopLevelCollector top;
    parser.tree = &top;
    parser.volume = volume;
    ntfsscan::run(parser, reader, mode);

    std::wstring rootText = sharedState().rootItemText.empty() ? L"ROOT" : sharedState().rootItemText;
    std::wstring wanted = platform::fromUtf8(path);
    int64_t found = -1;
    ntfsscan::walk(parser, top.rows, [&](int64_t row, const std::wstring& p) {
        if (found < 0 && rootText + L"/" + p == wanted) found = row;
    });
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
