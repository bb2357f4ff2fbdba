// grenvale-probe list: the NTFS tree of a volume, one line per entry reachable from
// ROOT, depth first in child-chain order:
//   D|F<TAB>deleted 0|1<TAB>size in bytes<TAB>ROOT/path/name   (UTF-8)
#include <cstdio>

#include "filesystems/ntfs/ntfs_scan.h"
#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_image.h"
#include "wizard/shared_state.h"

namespace {

int listCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    options.expect("--volume", 1);
    options.expect("--mode", 1);
    options.expect("--candidate", 1);
    options.expect("--cluster-sectors", 1);
    options.expect("--gpt", 0);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("list needs exactly one IMAGE");
    long long volumeIndex = 0, candidate = 0, clusterSectors = 0;
    bool bad = false;
    if (!options.number("--volume", volumeIndex, bad) || bad) return probe::badInput("list needs --volume N");
    if (options.number("--candidate", candidate, bad), bad || candidate < 0) return probe::badInput("bad --candidate");
    if (options.number("--cluster-sectors", clusterSectors, bad), bad || clusterSectors < 0 || clusterSectors > 65536) {
        return probe::badInput("bad --cluster-sectors");
    }
    std::string modeText = "standard";
    options.value("--mode", modeText);
    ntfsscan::Mode mode;
    if (modeText == "standard") mode = ntfsscan::Mode::Standard;
    else if (modeText == "deep") mode = ntfsscan::Mode::Deep;
    else if (modeText == "advanced") mode = ntfsscan::Mode::Advanced;
    else return probe::badInput("--mode is standard, deep or advanced");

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
    ntfsscan::AdvancedChoice choice;
    choice.candidate = static_cast<int>(candidate);
    choice.clusterSectors = static_cast<int>(clusterSectors);
    ntfsscan::run(parser, reader, mode, choice);

    std::wstring rootText = sharedState().rootItemText.empty() ? L"ROOT" : sharedState().rootItemText;
    std::string out;
    ntfsscan::walk(parser, top.rows, [&](int64_t row, const std::wstring& path) {
        const MftEntryRow& r = parser.entryTable[row];
        out += r.directoryMark == 'D' ? "D\t" : "F\t";
        out += (r.recordFlags & ntfsrec::kRecordInUse) == 0 ? "1\t" : "0\t";
        out += std::to_string(parser.sizeOf(row));
        out += '\t';
        out += platform::toUtf8(rootText + L"/" + path);
        out += '\n';
        if (out.size() > (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    });
    std::fwrite(out.data(), 1, out.size(), stdout);
    return probe::kExitOk;
}

const bool registered = probe::registerCommand(
    {"list",
     "list IMAGE --volume N [--mode standard|deep|advanced --candidate K --cluster-sectors S]  the NTFS tree: "
     "D|F<TAB>deleted<TAB>size<TAB>ROOT/path",
     listCommand});

}  // namespace
