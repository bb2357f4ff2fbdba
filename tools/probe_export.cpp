// grenvale-probe export: the browser's folder export (the Save button) of one folder
// of a volume, after the scan and the recycle-bin names, into DIR. Prints "work done"
// when every file was written whole, and the counts; exit 1 when not every file was
// written whole or the scan could not read all of the volume's metadata, and the closing
// text that says so (with the incomplete files' names) on stderr.
#include <cstdio>
#include <cstdlib>
#include <climits>

#include "browser/folder_walk.h"
#include "browser/recycle_bin.h"
#include "browser/root_folder.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_scan.h"
#include "wizard/image_notices.h"

namespace {

int exportCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    probe::expectScanOptions(options, true);
    probe::expectPathOptions(options);
    options.expect("--out", 1);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("export needs exactly one IMAGE");
    std::string path, outDir;
    if (!options.value("--path", path)) return probe::badInput("export needs --path ROOT/...");
    if (!options.value("--out", outDir)) return probe::badInput("export needs --out DIR");
    if (!platform::createDirectory(platform::fromUtf8(outDir))) return probe::badInput("cannot use output folder " + outDir);
    char absolute[PATH_MAX];
    if (realpath(outDir.c_str(), absolute) == nullptr) return probe::badInput("cannot use output folder " + outDir);

    probe::VolumeScanRun run;
    if (int rc = probe::scanVolume(options, "export", true, run); rc != probe::kExitOk) return rc;
    browser::TreeRules& adapter = run.adapter();
    if (std::optional<browser::RecycleLayout> layout = run.scan->recycleLayout()) {
        browser::restoreRecycleBinNames(adapter, run.topLevel(), *layout);
    }

    // ROOT as the page's Save takes the root item: the root folder's own entry, or a
    // folder over the top level.
    const std::wstring wanted = platform::fromUtf8(path);
    const bool rootItem = wanted == probe::rootText();
    browser::EntryRef selected = browser::kNoEntry;
    if (int rc = probe::findOnePath(run, options, path, selected); rc != probe::kExitOk) return rc;
    browser::ExportStart start =
        browser::exportStart(adapter, selected, rootItem, run.scan->rootEntry(), run.topLevel());
    if (start.folder == browser::kNoEntry) return probe::badInput("no entry " + path);
    if (!start.entries->isExportableFolder(start.folder)) return probe::badInput(path + " is no folder");

    browser::FolderExport exporter;
    exporter.entries = start.entries;
    if (run.scan->incomplete()) exporter.scanIncomplete = run.scan->incompleteText();
    browser::ExportResult result;
    if (!exporter.run(start.folder, platform::fromUtf8(absolute), result)) {
        return probe::badInput("cannot export into " + outDir);
    }
    result.imageNote = wizard::exportImageNote(run.reader);
    // "work done" is the one closing text of a whole export; any other is a failure and
    // goes to stderr. The counts are the command's output either way.
    const std::string summary = platform::toUtf8(browser::exportSummary(result));
    if (result.complete()) {
        std::printf("%s\n", summary.c_str());
    } else {
        std::fprintf(stderr, "grenvale-probe: %s\n", summary.c_str());
    }
    std::printf("files %lld written %lld incomplete %lld failed %lld skipped %lld\n",
                static_cast<long long>(result.files), static_cast<long long>(result.written),
                static_cast<long long>(result.incomplete), static_cast<long long>(result.failed),
                static_cast<long long>(result.skipped));
    return result.complete() ? probe::kExitOk : probe::kExitFailed;
}

const bool registered = probe::registerCommand(
    {"export",
     "export IMAGE --volume N [--gpt] [--mode standard|deep|advanced --candidate K --cluster-sectors S --heap H] "
     "--path ROOT/... [--deleted D] --out DIR  the browser's folder export (ROOT alone: the whole volume; --deleted D as "
     "for extract)",
     exportCommand});

}  // namespace
