// grenvale-probe export: the browser's folder export (the Save button) of one folder
// of an NTFS volume, after the scan and the recycle-bin names, into DIR. Prints the
// export's closing text and its counts; exit 1 when not every file was written whole.
#include <cstdio>
#include <cstdlib>
#include <climits>

#include "browser/folder_walk.h"
#include "browser/ntfs_entries.h"
#include "browser/recycle_bin.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_ntfs.h"

namespace {

int exportCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    probe::expectNtfsOptions(options, true);
    options.expect("--path", 1);
    options.expect("--out", 1);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("export needs exactly one IMAGE");
    std::string path, outDir;
    if (!options.value("--path", path)) return probe::badInput("export needs --path ROOT/...");
    if (!options.value("--out", outDir)) return probe::badInput("export needs --out DIR");
    if (!platform::createDirectory(platform::fromUtf8(outDir))) return probe::badInput("cannot use output folder " + outDir);
    char absolute[PATH_MAX];
    if (realpath(outDir.c_str(), absolute) == nullptr) return probe::badInput("cannot use output folder " + outDir);

    probe::NtfsScan scan;
    if (int rc = probe::scanNtfsVolume(options, "export", true, scan); rc != probe::kExitOk) return rc;
    ntfs& parser = scan.parser;

    browser::NtfsEntries entries(parser);
    std::vector<browser::TopLevelItem> topLevel;
    for (int64_t row : scan.top.rows) {
        if (!entries.exists(static_cast<browser::EntryRef>(row))) continue;
        topLevel.push_back({entries.fileName(static_cast<browser::EntryRef>(row)), static_cast<browser::EntryRef>(row),
                            parser.entryTable[row].firstChild > 0});
    }
    browser::restoreRecycleBinNames(entries, topLevel, browser::RecycleLayout::PerUserFolders);

    int64_t found = probe::findNtfsPath(scan, platform::fromUtf8(path));
    if (found < 0) return probe::badInput("no entry " + path);
    if (!entries.isExportableFolder(static_cast<browser::EntryRef>(found))) return probe::badInput(path + " is no folder");

    browser::FolderExport exporter;
    exporter.entries = &entries;
    browser::ExportResult result;
    if (!exporter.run(static_cast<browser::EntryRef>(found), platform::fromUtf8(absolute), result)) {
        return probe::badInput("cannot export into " + outDir);
    }
    std::printf("%s\nfiles %lld written %lld incomplete %lld failed %lld skipped %lld\n",
                platform::toUtf8(browser::exportSummary(result)).c_str(), static_cast<long long>(result.files),
                static_cast<long long>(result.written), static_cast<long long>(result.incomplete),
                static_cast<long long>(result.failed), static_cast<long long>(result.skipped));
    return result.complete() ? probe::kExitOk : probe::kExitFailed;
}

const bool registered = probe::registerCommand(
    {"export",
     "export IMAGE --volume N [--mode standard|deep|advanced --candidate K --cluster-sectors S] --path ROOT/... "
     "--out DIR  the browser's folder export (ROOT alone: the whole volume)",
     exportCommand});

}  // namespace
