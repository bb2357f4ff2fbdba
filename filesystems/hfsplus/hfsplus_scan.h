// The order in which a scan worker drives the HFS+ parser.
#pragma once

#include "filesystems/hfsplus/hfsplus.h"

namespace hfsscan {

enum class Mode { Standard = 1, Advanced = 2, Deep = 3 };

using fscommon::kAbortedStatus;

enum class Result {
    Done,     // the tree's top level is filled
    Aborted,  // the volume header, the node walk or scan, or a step failed
    // Standard mode: the root folder cannot be read from the catalog; Deep mode: no
    // folder or file record was found; either mode: the image file ends before both
    // copies of the volume header (or only the parent image holds them)
    Refused,
};

// Every step of the mode (Deep for anything but Standard). Aborted and Refused end with
// "Running process Aborted...." in the status line; a refused volume also gets a box
// that says what could not be read or found (and, for the catalog, that Deep mode may
// still find its files), and its tree stays empty. A scan that goes on past failed reads of the
// B-trees (or, Deep, of the volume) is Done, and the parser's unread() counts them.
Result run(HFSP& parser, readWriteInterface* reader, Mode mode);

}  // namespace hfsscan
