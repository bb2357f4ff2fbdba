/*
 * Runs the scan a browser worker would run for a volume's file system and gives the probe's
 * commands a tree to read. scanVolume checks the options and opens the volume. By the file
 * system's row and the mode, it either builds the parser itself or takes the one the advanced
 * search built, so scan points at it and top holds the top-level items. walkTree and findPath walk
 * that tree from top, and findOnePath settles which of several same-named entries a user's path
 * means.
 */
#include "tools/probe_scan.h"

#include <cstdio>

#include "browser/entry_set.h"
#include "browser/root_folder.h"
#include "platform/text.h"
#include "tools/probe_image.h"
#include "wizard/advanced_options.h"
#include "core/shared_state.h"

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

// Options are checked before the image is opened. Absent ones keep 0, and present ones must parse
// and fall in range, such as --max 0 to 1000. positional()[0] must exist, because callers check
// for one IMAGE first.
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
    // The row found by file-system name says how to make its parser and which modes it offers; a
    // mode it lacks is bad input, not a failed scan.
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
        run.search->messages = &run.messages;
        if (run.search->open(run.volume, 2, run.reader) != wizard::AdvancedOptions::Opening::Searching) {
            return badInput("no advanced search for file system \"" + platform::toUtf8(run.volume.fileSystemName) + "\"");
        }
        run.search->runWorker(static_cast<int>(maxCopies));
        browser::ScanFeed feed;
        feed.tree = &run.top;
        feed.messages = &run.messages;
        feed.status = &run.status;
        // The scan belongs to the search, so owned stays empty. The feed it is refed carries this
        // run's tree, messages and status but no volume or reader.
        run.scan = run.search->scan();
        run.scan->refeed(feed);
    } else {
        browser::ScanFeed feed;
        feed.volume = run.volume;
        feed.reader = run.reader;
        feed.tree = &run.top;
        feed.messages = &run.messages;
        feed.status = &run.status;
        run.owned = row->make(feed);
        run.scan = run.owned.get();
    }
    std::string why;
    // A failed step ends with the aborted status and its reason on stderr and exit 1, rather than
    // a tree listed as if whole.
    if (!browser::runGuarded(*run.scan, mode, choice, why)) {
        std::fprintf(stderr, "grenvale-probe: %s (%s)\n", platform::toUtf8(browser::kAbortedStatus).c_str(),
                     why.c_str());
        return kExitFailed;
    }
    if (run.scan->refused()) {
        // The last message box is preferred to the last status line; with neither, a generic text
        // is used.
        const std::wstring& said = run.messages.last.empty() ? run.status.last : run.messages.last;
        std::string text = said.empty() ? "the volume was refused" : platform::toUtf8(said);
        std::fprintf(stderr, "grenvale-probe: %s\n", text.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// Needs a scan that scanVolume completed. The unread folders, named as ROOT paths joined with '/',
// are appended to the scan's own text on one stderr line.
bool reportIncompleteScan(VolumeScanRun& run) {
    if (!run.scan->incomplete()) return false;
    const std::wstring named =
        browser::unreadFoldersOfVolume(run.adapter(), run.scan->rootEntry(), run.topLevel(), rootText(), L'/');
    std::fprintf(stderr, "grenvale-probe: %s\n", platform::toUtf8(run.scan->incompleteText() + named).c_str());
    return true;
}

std::wstring rootText() {
    return sharedState().rootItemText.empty() ? std::wstring(L"ROOT") : sharedState().rootItemText;
}

namespace {

// The walk of walkTree; with `typed`, each entry is also visited with its path of the
// names a path typed by hand gives (TreeRules::pathName), else with an empty one.
void walkPaths(VolumeScanRun& run, bool typed,
               const std::function<void(browser::EntryRef, const std::wstring&, const std::wstring&)>& visit) {
    browser::TreeRules& a = run.adapter();
    // Visited entries are skipped, so a damaged tree whose child or sibling chains loop or share
    // entries still ends and lists each entry once.
    browser::EntrySet seen(a.denseEntryLimit());
    // Holds how far a folder's child chain has got and how long its paths are, so returning to the
    // folder only truncates path and typedPath.
    struct Frame {
        browser::EntryRef next;  // next child to visit
        size_t pathLength;       // length of the folder's path with its "/"
        size_t typedLength;      // the same of its typed path
    };
    std::vector<Frame> stack;
    std::wstring path, typedPath;
    auto valid = [&](browser::EntryRef e) { return e != browser::kNoEntry && a.exists(e) && !seen.contains(e); };
    // Visits one entry; a folder is pushed so that its children follow it (depth first).
    auto enter = [&](browser::EntryRef e, size_t prefix, size_t typedPrefix) {
        seen.insert(e);
        path.resize(prefix);
        path += a.text(e);
        if (typed) {
            typedPath.resize(typedPrefix);
            typedPath += a.pathName(e);
        }
        visit(e, static_cast<const std::wstring&>(path), static_cast<const std::wstring&>(typedPath));
        // Example: the top-level folder "Docs" gives path "Docs", then "Docs/" and a frame of
        // length 5. Its child "small.txt" resizes path to 5 and appends, giving "Docs/small.txt".
        if (a.isFolder(e)) {
            path += L'/';
            if (typed) typedPath += L'/';
            stack.push_back({a.firstChild(e), path.size(), typedPath.size()});
        }
    };
    for (const browser::TopLevelItem& item : run.topLevel()) {
        if (!valid(item.entry)) continue;
        enter(item.entry, 0, 0);
        while (!stack.empty()) {
            Frame& f = stack.back();
            browser::EntryRef e = f.next;
            // An invalid next ends this folder's chain, so later siblings reached only through an
            // already seen entry are not visited from here.
            if (!valid(e)) {
                stack.pop_back();
                continue;
            }
            // f.next is advanced before enter, which may push a frame and reallocate the stack,
            // after which f no longer refers to it.
            f.next = a.nextSibling(e);
            enter(e, f.pathLength, f.typedLength);
        }
    }
}

}  // namespace

void walkTree(VolumeScanRun& run, const std::function<void(browser::EntryRef, const std::wstring&)>& visit) {
    walkPaths(run, false, [&](browser::EntryRef e, const std::wstring& path, const std::wstring&) { visit(e, path); });
}

// Plain characters are converted to UTF-8 a run at a time, and each escape flushes the run before
// it. Example: "a", line feed, "b" gives "a\x0Ab", and a backslash becomes two backslashes.
// Characters above 0x7F pass through unescaped.
void appendPrintable(std::string& out, const wchar_t* text, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t plain = 0;  // start of the run of characters that need no escape
    for (size_t i = 0; i < count; ++i) {
        const wchar_t c = text[i];
        if (c != L'\\' && c >= 0x20 && c != 0x7F) continue;
        platform::appendUtf8(out, text + plain, i - plain);
        plain = i + 1;
        if (c == L'\\') {
            out += "\\\\";
        } else {
            out += "\\x";
            // Two hex digits suffice, because every character escaped this way is below 0x80.
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        }
    }
    platform::appendUtf8(out, text + plain, count - plain);
}

std::string printablePath(const std::wstring& path) {
    std::string out;
    appendPrintable(out, path.data(), path.size());
    return out;
}

browser::EntryRef findPath(VolumeScanRun& run, const std::wstring& path, std::vector<PathMatch>* matches) {
    const std::wstring root = rootText();
    // ROOT alone returns the root entry without walking, and matches then stays empty, which
    // findOnePath takes as a single match.
    if (path == root) return run.scan->rootEntry();
    // Comparing the path's UTF-8 with each printed form means that typing "ROOT/a\x0Ab" literally
    // finds a name holding a line feed.
    const std::string printed = platform::toUtf8(path);
    browser::TreeRules& a = run.adapter();
    browser::EntryRef found = browser::kNoEntry;
    // The whole tree is walked, each match is recorded in walk order, and the first is kept as the
    // result.
    walkPaths(run, true, [&](browser::EntryRef e, const std::wstring& p, const std::wstring& typed) {
        const std::wstring full = root + L"/" + p;
        // As the tree shows it, as list prints it, or as its names are typed.
        if (full != path && printablePath(full) != printed && root + L"/" + typed != path) return;
        if (found == browser::kNoEntry) found = e;
        if (matches != nullptr) matches->push_back({e, a.isDeleted(e), printablePath(full)});
    });
    return found;
}

void expectPathOptions(Options& options) {
    options.expect("--path", 1);
    options.expect("--deleted", 1);
}

int findOnePath(VolumeScanRun& run, const Options& options, const std::string& path, browser::EntryRef& found) {
    found = browser::kNoEntry;
    long long wanted = 0;
    bool bad = false;
    // pick is true only when --deleted has a number, and D counts from 1.
    const bool pick = options.number("--deleted", wanted, bad);
    if (bad || (pick && wanted < 1)) return badInput("--deleted D takes a number from 1");
    std::vector<PathMatch> matches;
    const browser::EntryRef first = findPath(run, platform::fromUtf8(path), &matches);
    std::vector<browser::EntryRef> live, deleted;
    for (const PathMatch& m : matches) (m.deleted ? deleted : live).push_back(m.entry);
    auto entries = [](size_t n, const char* kind) {
        return std::to_string(n) + kind + (n == 1 ? " entry" : " entries");
    };
    std::string text;
    if (pick) {
        if (static_cast<unsigned long long>(wanted) <= deleted.size()) {
            found = deleted[static_cast<size_t>(wanted - 1)];
            return kExitOk;
        }
        text = path + " names " + entries(deleted.size(), " deleted") + ", none for --deleted " + std::to_string(wanted);
    } else if (matches.size() < 2) {
        found = first;
        return kExitOk;
    } else if (live.size() == 1) {
        found = live.front();
        return kExitOk;
    } else {
        // A name as it stands can read like another's printed form (a name holding the
        // four characters "\x0A" and one holding a line feed), and a damaged folder can
        // hold one name twice: taking the first would write a file the user did not mean.
        text = path + " names " + entries(matches.size(), "");
        if (live.empty()) text += ", all deleted (--deleted D picks the D-th)";
    }
    if (!matches.empty()) text += ":";
    size_t k = 0;
    for (const PathMatch& m : matches) {
        text += " \"" + m.printed + "\"";
        // Deleted matches are numbered in list order, the order --deleted counts, so the message
        // shows the D that picks each.
        if (m.deleted) text += " (--deleted " + std::to_string(++k) + ")";
    }
    return badInput(text);
}

}  // namespace probe
