// What the probe's NTFS commands (list, extract, export) share: their volume and mode
// options, opening the image and running the scan a browser worker runs, and finding
// an entry by its path below ROOT.
#pragma once

#include <string>

#include "filesystems/ntfs/ntfs_scan.h"
#include "tools/probe.h"

namespace probe {

struct NtfsScan {
    ntfs parser;
    ntfsscan::TopLevelCollector top;
};

// Declares --volume, --gpt, --mode and, with `advanced`, --candidate and --cluster-sectors.
void expectNtfsOptions(Options& options, bool advanced);

// Reads those options, opens the image, picks the volume and scans it in the chosen
// mode. Returns kExitOk, or the exit code of the bad input it reported.
int scanNtfsVolume(const Options& options, const std::string& command, bool advanced, NtfsScan& scan);

// The tree's root text ("ROOT").
std::wstring rootText();

// The row at "ROOT/dir/name" (ROOT alone: the root folder's row); -1 when none.
int64_t findNtfsPath(const NtfsScan& scan, const std::wstring& path);

}  // namespace probe
