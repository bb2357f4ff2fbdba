/*
 * Runs the NTFS scan for the probe. It declares and checks the volume and mode options, opens the
 * chosen volume of the image and runs the NTFS parser into a collector of top-level rows. It then
 * finds a row by its path below the root text.
 */
#include "tools/probe_ntfs.h"

#include "tools/probe_image.h"
#include "wizard/shared_state.h"

namespace probe {

void expectNtfsOptions(Options& options, bool advanced) {
    options.expect("--volume", 1);
    options.expect("--mode", 1);
    options.expect("--gpt", 0);
    if (advanced) {
        options.expect("--candidate", 1);
        options.expect("--cluster-sectors", 1);
    }
}

// Needs a positional IMAGE, which the caller checks first. --volume is required, while --candidate
// and --cluster-sectors keep 0 when absent. The comma operator discards number's result, so only
// its error and the range decide.
int scanNtfsVolume(const Options& options, const std::string& command, bool advanced, NtfsScan& scan) {
    long long volumeIndex = 0, candidate = 0, clusterSectors = 0;
    bool bad = false;
    if (!options.number("--volume", volumeIndex, bad) || bad) return badInput(command + " needs --volume N");
    if (options.number("--candidate", candidate, bad), bad || candidate < 0) return badInput("bad --candidate");
    if (options.number("--cluster-sectors", clusterSectors, bad), bad || clusterSectors < 0 || clusterSectors > 65536) {
        return badInput("bad --cluster-sectors");
    }
    std::string modeText = "standard";
    options.value("--mode", modeText);
    ntfsscan::Mode mode;
    // Advanced is accepted only when the caller declared the advanced options, and any other text
    // is refused.
    if (modeText == "standard") mode = ntfsscan::Mode::Standard;
    else if (modeText == "deep") mode = ntfsscan::Mode::Deep;
    else if (modeText == "advanced" && advanced) mode = ntfsscan::Mode::Advanced;
    else return badInput(advanced ? "--mode is standard, deep or advanced" : "--mode is standard or deep");

    readWriteInterface* reader = nullptr;
    VolumeRecord volume;
    std::string error;
    if (!openVolume(options.positional()[0], static_cast<int>(volumeIndex), options.flag("--gpt"), reader, volume,
                    error)) {
        return badInput(error);
    }
    scan.parser.tree = &scan.top;
    scan.parser.volume = volume;
    ntfsscan::AdvancedChoice choice;
    choice.candidate = static_cast<int>(candidate);
    choice.clusterSectors = static_cast<int>(clusterSectors);
    ntfsscan::run(scan.parser, reader, mode, choice);
    return kExitOk;
}

std::wstring rootText() {
    return sharedState().rootItemText.empty() ? std::wstring(L"ROOT") : sharedState().rootItemText;
}

// ROOT alone returns the root index without walking. Otherwise the whole tree is walked, and the
// first row whose "ROOT/" plus path equals the text wins; later rows are ignored.
int64_t findNtfsPath(const NtfsScan& scan, const std::wstring& path) {
    const std::wstring root = rootText();
    if (path == root) return scan.parser.rootIndex;
    int64_t found = -1;
    ntfsscan::walk(scan.parser, scan.top.rows, [&](int64_t row, const std::wstring& p) {
        if (found < 0 && root + L"/" + p == path) found = row;
    });
    return found;
}

}  // namespace probe
