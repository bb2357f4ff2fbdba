// grenvale-probe candidates: the advanced options page's search for a volume's file
// system, one line per entry of each of the page's lists, in list order:
//   candidate|cluster|heap<TAB>position<TAB>text<TAB>byte offset in the volume
// (the cluster list holds sizes, not places: its offset column is "-").
#include <cstdio>

#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_image.h"
#include "wizard/advanced_options.h"

namespace {

// Prints one line per text with its position in the list; the offset column falls back to "-" when
// no offsets are given or the offsets list is shorter than the texts, so "cluster", passed
// nullptr, always prints "-".
void printList(const char* name, const std::vector<std::wstring>& texts, const std::vector<int64_t>* offsets) {
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string offset = "-";
        if (offsets != nullptr && i < offsets->size()) offset = std::to_string((*offsets)[i]);
        std::printf("%s\t%zu\t%s\t%s\n", name, i, platform::toUtf8(texts[i]).c_str(), offset.c_str());
    }
}

// All three options are declared before unknownOption() is read, so any other option is refused
// before the image is opened; --volume is required and must be a number, --max is optional.
int candidatesCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    options.expect("--volume", 1);
    options.expect("--gpt", 0);
    options.expect("--max", 1);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("candidates needs exactly one IMAGE");
    long long volumeIndex = 0, maxCopies = 0;
    bool bad = false;
    if (!options.number("--volume", volumeIndex, bad) || bad) return probe::badInput("candidates needs --volume N");
    // The comma expression ignores whether --max was present: when it is absent maxCopies stays 0
    // and only `bad` and the 0..1000 range are tested, so "--max 1001" or "--max x" both give "bad
    // --max".
    if (options.number("--max", maxCopies, bad), bad || maxCopies < 0 || maxCopies > 1000) {
        return probe::badInput("bad --max");
    }
    readWriteInterface* reader = nullptr;
    VolumeRecord volume;
    std::string error;
    if (!probe::openVolume(options.positional()[0], static_cast<int>(volumeIndex), options.flag("--gpt"), reader,
                           volume, error)) {
        return probe::badInput(error);
    }
    wizard::AdvancedOptions search;
    // Any opening other than Searching means the page offers no search for this volume's file
    // system, which the probe treats as bad input.
    if (search.open(volume, 2, reader) != wizard::AdvancedOptions::Opening::Searching) {
        return probe::badInput("no advanced search for file system \"" + platform::toUtf8(volume.fileSystemName) +
                               "\"");
    }
    // The search is run with the --max value (0 when the option is absent), and the lists are read
    // only after it returns.
    search.runWorker(static_cast<int>(maxCopies));
    const wizard::AdvancedLists& lists = search.lists();
    // Offsets pair with texts by position, so entry i of candidates is printed with
    // candidateOffsets[i].
    printList("candidate", lists.candidates, &search.found().candidateOffsets);
    printList("cluster", lists.clusters, nullptr);
    printList("heap", lists.heaps, &search.found().heapOffsets);
    return probe::kExitOk;
}

// The call runs during static initialisation; the bool exists only so that it runs.
const bool registered = probe::registerCommand(
    {"candidates",
     "candidates IMAGE --volume N [--gpt] [--max M]  the advanced options page's search (NTFS, FAT, exFAT): "
     "candidate|cluster|heap<TAB>position<TAB>text<TAB>byte offset",
     candidatesCommand});

}  // namespace
