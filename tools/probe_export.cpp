// grenvale-probe export: the browser's folder export (the Save button) of one folder
// of a volume, after the scan and the recycle-bin names, into DIR. Prints the export's
// closing text and its counts; exit 1 when not every file was written whole.
#include <cstdio>
#include <cstdlib>
#include <climits>

#include "browser/folder_walk.h"
#include "browser/recycle_bin.h"
#include "platform/output_file.h"
#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_scan.h"

namespace {

// A file system that keeps no entry for its root (its top-level items are the root's
// contents): ROOT is exported as a folder whose children are the top-level items.
class RootStandIn : public browser::VolumeEntries {
public:
    static constexpr browser::EntryRef kRoot = browser::kNoEntry - 1;
    RootStandIn(browser::VolumeEntries& inner, const std::vector<browser::TopLevelItem>& top) : inner_(inner) {
        for (const browser::TopLevelItem& item : top) {
            if (item.entry != browser::kNoEntry && inner.exists(item.entry)) top_.push_back(item.entry);
        }
    }
    bool exists(browser::EntryRef e) const override { return e == kRoot || inner_.exists(e); }
    bool isExportableFolder(browser::EntryRef e) const override { return e == kRoot || inner_.isExportableFolder(e); }
    bool isFolder(browser::EntryRef e) const override { return e == kRoot || inner_.isFolder(e); }
    bool isFile(browser::EntryRef e) const override { return e != kRoot && inner_.isFile(e); }
    bool skipDescent(browser::EntryRef e) const override { return e != kRoot && inner_.skipDescent(e); }
    browser::EntryRef firstChild(browser::EntryRef folder) const override {
        if (folder == kRoot) return top_.empty() ? browser::kNoEntry : top_.front();
        return inner_.firstChild(folder);
    }
    browser::EntryRef nextSibling(browser::EntryRef e) const override {
        // A top-level item's sibling is the next top-level item, whatever its chain says.
        for (size_t i = 0; i < top_.size(); ++i) {
            if (top_[i] == e) return i + 1 < top_.size() ? top_[i + 1] : browser::kNoEntry;
        }
        return inner_.nextSibling(e);
    }
    bool passOver(browser::EntryRef e) const override { return inner_.passOver(e); }
    browser::EntryRef denseEntryLimit() const override { return inner_.denseEntryLimit(); }
    std::wstring fileName(browser::EntryRef e) const override { return inner_.fileName(e); }
    std::wstring folderName(browser::EntryRef e) const override { return inner_.folderName(e); }
    bool skipWrite(browser::EntryRef e) const override { return inner_.skipWrite(e); }
    std::wstring sizeText(browser::EntryRef e) const override { return inner_.sizeText(e); }
    browser::WriteResult writeFile(browser::EntryRef e, const std::wstring& target) override {
        return inner_.writeFile(e, target);
    }

private:
    browser::VolumeEntries& inner_;
    std::vector<browser::EntryRef> top_;
};

int exportCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    probe::expectScanOptions(options, true);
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

    probe::VolumeScanRun run;
    if (int rc = probe::scanVolume(options, "export", true, run); rc != probe::kExitOk) return rc;
    browser::TreeRules& adapter = run.adapter();
    if (std::optional<browser::RecycleLayout> layout = run.scan->recycleLayout()) {
        browser::restoreRecycleBinNames(adapter, run.topLevel(), *layout);
    }

    browser::VolumeEntries* entries = &adapter;
    std::unique_ptr<RootStandIn> standIn;
    const std::wstring wanted = platform::fromUtf8(path);
    browser::EntryRef found = browser::kNoEntry;
    if (int rc = probe::findOnePath(run, path, found); rc != probe::kExitOk) return rc;
    if (found == browser::kNoEntry && wanted == probe::rootText()) {
        standIn = std::make_unique<RootStandIn>(adapter, run.topLevel());
        entries = standIn.get();
        found = RootStandIn::kRoot;
    }
    if (found == browser::kNoEntry) return probe::badInput("no entry " + path);
    if (!entries->isExportableFolder(found)) return probe::badInput(path + " is no folder");

    browser::FolderExport exporter;
    exporter.entries = entries;
    browser::ExportResult result;
    if (!exporter.run(found, platform::fromUtf8(absolute), result)) {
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
     "export IMAGE --volume N [--gpt] [--mode standard|deep|advanced --candidate K --cluster-sectors S --heap H] "
     "--path ROOT/... --out DIR  the browser's folder export (ROOT alone: the whole volume)",
     exportCommand});

}  // namespace
