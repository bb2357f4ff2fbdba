// grenvale-probe list: the tree of a volume, one line per entry reachable from ROOT,
// depth first in child-chain order:
//   D|F<TAB>deleted 0|1<TAB>size in bytes<TAB>ROOT/path/name   (UTF-8)
#include <cstdio>

#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_scan.h"

namespace {

int listCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    probe::expectScanOptions(options, true);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("list needs exactly one IMAGE");
    probe::VolumeScanRun run;
    if (int rc = probe::scanVolume(options, "list", true, run); rc != probe::kExitOk) return rc;
    browser::TreeRules& adapter = run.adapter();

    const std::string rootPrefix = platform::toUtf8(probe::rootText() + L"/");
    std::string out;
    std::wstring folderPath;
    std::string folderUtf8;
    probe::walkTree(run, [&](browser::EntryRef entry, const std::wstring& path) {
        out += adapter.isFolder(entry) ? "D\t" : "F\t";
        out += adapter.isDeleted(entry) ? "1\t" : "0\t";
        out += std::to_string(adapter.sizeBytes(entry));
        out += '\t';
        out += rootPrefix;
        // Siblings share their folder's path: it is converted once per run of them.
        size_t slash = path.rfind(L'/');
        size_t folderLength = slash == std::wstring::npos ? 0 : slash + 1;
        if (folderLength != folderPath.size() || path.compare(0, folderLength, folderPath) != 0) {
            folderPath.assign(path, 0, folderLength);
            folderUtf8 = platform::toUtf8(folderPath);
        }
        out += folderUtf8;
        out += platform::toUtf8(path.substr(folderLength));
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
     "list IMAGE --volume N [--gpt] [--mode standard|deep|advanced --candidate K --cluster-sectors S --heap H]  "
     "the tree of an NTFS, FAT, exFAT, ext or HFS+ volume: D|F<TAB>deleted<TAB>size<TAB>ROOT/path "
     "(ext: ROOT/. is the root folder's own entry; devices, FIFOs and sockets are not listed; "
     "HFS+: volumes of GPT disks, --gpt; deleted 1 = found only in a stale catalog leaf); "
     "advanced: copy K of the metadata found, S the cluster list's value (sectors per cluster; exFAT: their "
     "shift; 0: the boot sector's), "
     "exFAT cluster-heap start H of those found (0: the first, the boot sector's when it is readable)",
     listCommand});

}  // namespace
