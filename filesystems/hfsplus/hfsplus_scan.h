// The order in which a scan worker drives the HFS+ parser.
#pragma once

#include "filesystems/hfsplus/hfsplus.h"

namespace hfsscan {

enum class Mode { Standard = 1, Advanced = 2, Deep = 3 };

using fscommon::kAbortedStatus;

// Every step of the mode (Deep for anything but Standard); false when the volume
// header, the node walk or scan failed ("Running process Aborted...." is shown).
bool run(HFSP& parser, readWriteInterface* reader, Mode mode);

}  // namespace hfsscan
