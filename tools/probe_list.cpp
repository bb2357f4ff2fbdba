// grenvale-probe list: the NTFS tree of a volume, one line per entry reachable from
// ROOT, depth first in child-chain order:
//   D|F<TAB>deleted 0|1<TAB>size in bytes<TAB>ROOT/path/name   (UTF-8)
#include <cstdio>

#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_ntfs.h"

namespace {

int listCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    probe::expectNtfsOptions(options, true);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("list needs exactly one IMAGE");
    probe::NtfsScan scan;
    if (int rc = probe::scanNtfsVolume(options, "list", true, scan); rc != probe::kExitOk) return rc;
    ntfs& parser = scan.parser;

    const std::wstring rootText = probe::rootText();
    std::string out;
    ntfsscan::walk(parser, scan.top.rows, [&](int64_t row, const std::wstring& path) {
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
