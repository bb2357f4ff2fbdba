#include "tools/probe_scan.h"


#include "browser/entry_set.h"
#include "platform/text.h"
#include "tools/probe_image.h"
#include "wizard/advanced_options.h"
#include "wizard/shared_state.h"

namespace probe {

void expectScanOptions(Options& options, bool advanced) {
    options.expect("--volume", 1);
    options.expect("--mode", 1);
    options.expect("--gpt", 0);
    if (advanced) {
        options.expect("--candidate", 1);
        options.expect("--cluster-sectors", 1);
        options.expect("--heap", 1);
        options.expect("--max", 1);
    }
}

int scanVolume(const Options& options, const std::string& command, bool advanced, VolumeScanRun& run) {
    long long volumeIndex = 0, candidate = 0, clusterSectors = 0, heap = 0, maxCopies = 0;
    bool bad = false;
    if (options.number("--max", maxCopies, bad), bad || maxCopies < 0 || maxCopies > 1000) return badInput("bad --max");
    if (!options.number("--volume", volumeIndex, bad) || bad) return badInput(command + " needs --volume N");
    if (options.number("--candidate", candidate, bad), bad || candidate < 0 || candidate > 1'000'000) {
        return badInput("bad --candidate");
    }
    if (options.number("--cluster-sectors", clusterSectors, bad), bad || clusterSectors < 0 || clusterSectors > 65536) {
        return badInput("bad --cluster-sectors");
    }
    if (options.number("--heap", heap, bad), bad || heap < 0 || heap > 1'000'000) return badInput("bad --heap");
    std::string modeText = "standard";
    options.value("--mode", modeText);
    browser::ScanMode mode;
    if (modeText == "standard") mode = browser::ScanMode::Standard;
    else if (modeText == "deep") mode = browser::ScanMode::Deep;
    else if (modeText == "advanced" && advanced) mode = browser::ScanMode::Advanced;
    else return badInput(advanced ? "--mode is standard, deep or advanced" : "--mode is standard or deep");

    std::string error;
    if (!openVolume(options.positional()[0], static_cast<int>(volumeIndex), options.flag("--gpt"), run.reader,
                    run.volume, error)) {
        return badInput(error);
    }
    const browser::FileSystemRow* row = browser::fileSystemRow(run.volume.fileSystemName);
    if (row == nullptr || row->make == nullptr) {
        return badInput("no parser for file system \"" + platform::toUtf8(run.volume.fileSystemName) + "\"");
    }
    bool offered = (mode == browser::ScanMode::Standard && row->standard) ||
                   (mode == browser::ScanMode::Deep && row->deep) ||
                   (mode == browser::ScanMode::Advanced && row->advanced);
    if (!offered) return badInput("the " + platform::toUtf8(run.volume.fileSystemName) + " parser has no " + modeText + " mode");
    browser::ScanChoice choice;
    choice.wantedCount = wizard::wantedCopies(static_cast<int>(maxCopies));
    choice.candidate = static_cast<int>(candidate);
    choice.clusterSectors = static_cast<int>(clusterSectors);
    choice.heap = static_cast<int>(heap);
    if (mode == browser::ScanMode::Advanced) {
        // As the wizard does it: the advanced options page searches for candidates, then
        // the browser runs the Advanced steps on that page's parser.
        run.search = std::make_unique<wizard::AdvancedOptions>();
        if (run.search->open(run.volume, 2, run.reader) != wizard::AdvancedOptions::Opening::Searching) {
            return badInput("no advanced search for file system \"" + platform::toUtf8(run.volume.fileSystemName) + "\"");
        }
        run.search->runWorker(static_cast<int>(maxCopies));
        browser::ScanFeed feed;
        feed.tree = &run.top;
        run.scan = run.search->scan();
        run.scan->refeed(feed);
    } else {
        browser::ScanFeed feed;
        feed.volume = run.volume;
        feed.reader = run.reader;
        feed.tree = &run.top;
        run.owned = row->make(feed);
        run.scan = run.owned.get();
    }
    run.scan->run(mode, choice);
    return kExitOk;
}

std::wstring rootText() {
    return sharedState().rootItemText.empty() ? std::wstring(L"ROOT") : sharedState().rootItemText;
}

void walkTree(VolumeScanRun& run, const std::function<void(browser::EntryRef, const std::wstring&)>& visit) {
    browser::TreeRules& a = run.adapter();
    browser::EntrySet seen(a.denseEntryLimit());
    struct Frame {
        browser::EntryRef next;  // next child to visit
        size_t pathLength;       // length of the folder's path with its "/"
    };
    std::vector<Frame> stack;
    std::wstring path;
    auto valid = [&](browser::EntryRef e) { return e != browser::kNoEntry && a.exists(e) && !seen.contains(e); };
    // Visits one entry; a folder is pushed so that its children follow it (depth first).
    auto enter = [&](browser::EntryRef e, size_t prefix) {
        seen.insert(e);
        path.resize(prefix);
        path += a.text(e);
        visit(e, static_cast<const std::wstring&>(path));
        if (a.isFolder(e)) {
            path += L'/';
            stack.push_back({a.firstChild(e), path.size()});
        }
    };
    for (const browser::TopLevelItem& item : run.topLevel()) {
        if (!valid(item.entry)) continue;
        enter(item.entry, 0);
        while (!stack.empty()) {
            Frame& f = stack.back();
            browser::EntryRef e = f.next;
            if (!valid(e)) {
                stack.pop_back();
                continue;
            }
            f.next = a.nextSibling(e);
            enter(e, f.pathLength);
        }
    }
}

browser::EntryRef findPath(VolumeScanRun& run, const std::wstring& path) {
    const std::wstring root = rootText();
    if (path == root) return run.scan->rootEntry();
    browser::EntryRef found = browser::kNoEntry;
    walkTree(run, [&](browser::EntryRef e, const std::wstring& p) {
        if (found == browser::kNoEntry && root + L"/" + p == path) found = e;
    });
    return found;
}

}  // namespace probe
