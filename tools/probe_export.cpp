// grenvale-probe export: the browser's folder export (the Save button) of one folder
// of an NTFS volume, after the scan and the recycle-bin names, into DIR. Prints the
// export's closing text and its counts; exit 1 when not every file was written whole.
#include <cstdio>
#include <cstdlib>
#include <climits>

#include "browser/folder_walk.h"
#include "browser/ntfs_entries.h"
#include "browser/recycle_bin.h"
#include "filesystems/ntfs/ntfs_scan.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_image.h"
#include "wizard/shared_state.h"

namespace {

int exportCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    options.expect("--volume", 1);
    options.expect("--path", 1);
    options.expect("--out", 1);
    options.expect("--mode", 1);
    options.expect("--candidate", 1);
    options.expect("--cluster-sectors", 1);
    options.expect("--gpt", 0);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("export needs exactly one IMAGE");
    long long volumeIndex = 0, candidate = 0, clusterSectors = 0;
    bool bad = false;
    std::string path, outDir, modeText = "standard";
    if (!options.number("--volume", volumeIndex, bad) || bad) return probe::badInput("export needs --volume N");
    if (!options.value("--path", path)) return probe::badInput("export needs --path ROOT/...");
    if (!options.value("--out", outDir)) return probe::badInput("export needs --out DIR");
    if (options.number("--candidate", candidate, bad), bad || candidate < 0) return probe::badInput("bad --candidate");
    if (options.number("--cluster-sectors", clusterSectors, bad), bad || clusterSectors < 0 || clusterSectors > 65536) {
        return probe::badInput("bad --cluster-sectors");
    }
    options.value("--mode", modeText);
    ntfsscan::Mode mode;
    if (modeText == "standard") mode = ntfsscan::Mode::Standard;
    else if (modeText == "deep") mode = ntfsscan::Mode::Deep;
    else if (modeText == "advanced") mode = ntfsscan::Mode::Advanced;
    else return probe::badInput("--mode is standard, deep or advanced");

    if (!platform::createDirectory(platform::fromUtf8(outDir))) return probe::badInput("cannot use output folder " + outDir);
    char absolute[PATH_MAX];
    if (realpath(outDir.c_str(), absolute) == nullptr) return probe::badInput("cannot use output folder " + outDir);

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

    browser::NtfsEntries entries(parser);
    std::vector<browser::TopLevelItem> topLevel;
    for (int64_t row : top.rows) {
        if (!entries.exists(static_cast<browser::EntryRef>(row))) continue;
        topLevel.push_back({entries.fileName(static_cast<browser::EntryRef>(row)), static_cast<browser::EntryRef>(row),
                            parser.entryTable[row].firstChild > 0});
    }
    browser::restoreRecycleBinNames(entries, topLevel, browser::RecycleLayout::PerUserFolders);

    std::wstring rootText = sharedState().rootItemText.empty() ? L"ROOT" : sharedState().rootItemText;
    std::wstring wanted = platform::fromUtf8(path);
    int64_t found = -1;
    if (wanted == rootText) {
        found = parser.rootIndex;
    } else {
        ntfsscan::walk(parser, top.rows, [&](int64_t row, const std::wstring& p) {
            if (found < 0 && rootText + L"/" + p == wanted) found = row;
        });
    }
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
