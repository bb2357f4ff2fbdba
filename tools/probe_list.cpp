// grenvale-probe list: the tree of a volume, one line per entry reachable from ROOT,
// depth first in child-chain order:
//   D|F<TAB>deleted 0|1<TAB>size in bytes<TAB>ROOT/path/name   (UTF-8; control
// characters in names as \xHH, a backslash as \\). A scan that could not read all of
// the volume's metadata lists what it found, says on stderr what it could not read and
// exits 1.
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

    const std::wstring rootText = probe::rootText();
    std::string out;
    // The walk goes depth first: the entries of one folder follow each other, so the
    // UTF-8 of their folder's path is made once and kept while it stays the same.
    std::wstring folder;
    std::string folderUtf8 = probe::printablePath(rootText) + "/";
    probe::walkTree(run, [&](browser::EntryRef entry, const std::wstring& path) {
        out += adapter.isFolder(entry) ? "D\t" : "F\t";
        out += adapter.isDeleted(entry) ? "1\t" : "0\t";
        out += std::to_string(adapter.sizeBytes(entry));
        out += '\t';
        const size_t slash = path.rfind(L'/');
        const size_t nameAt = slash == std::wstring::npos ? 0 : slash + 1;
        if (folder.size() != nameAt || path.compare(0, nameAt, folder) != 0) {
            folder.assign(path, 0, nameAt);
            folderUtf8 = probe::printablePath(rootText) + "/";
            probe::appendPrintable(folderUtf8, folder.data(), folder.size());
        }
        out += folderUtf8;
        probe::appendPrintable(out, path.data() + nameAt, path.size() - nameAt);
        out += '\n';
        if (out.size() > (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    });
    std::fwrite(out.data(), 1, out.size(), stdout);
    // What was found is listed; a scan that could not read everything says so after it.
    std::fflush(stdout);
    return probe::reportIncompleteScan(run) ? probe::kExitFailed : probe::kExitOk;
}

const bool registered = probe::registerCommand(
    {"list",
     "list IMAGE --volume N [--gpt] [--mode standard|deep|advanced --candidate K --cluster-sectors S --heap H]  "
     "the tree of an NTFS, FAT, exFAT, ext or HFS+ volume: D|F<TAB>deleted<TAB>size<TAB>ROOT/path "
     "(control characters in names printed as \\xHH, a backslash as \\\\; --path of extract and export "
     "takes a path as printed or as it stands; of a live entry and deleted ones it takes the live one, and it refuses "
     "a path that names two live entries, or two deleted ones and no live one, unless --deleted D picks one) "
     "(ext: ROOT/. is the root folder's own entry; devices, FIFOs and sockets are not listed; "
     "HFS+: deleted 1 = found only in a stale catalog leaf); "
     "exit 1 after the listing when the scan could not read all of the volume's metadata (what was not read on "
     "stderr); "
     "advanced: copy K of the metadata found, S the cluster list's value (sectors per cluster; exFAT: their "
     "shift; 0: the boot sector's), "
     "exFAT cluster-heap start H of those found (0: the first, the boot sector's when it is readable)",
     listCommand});

}  // namespace
