#include "filesystems/hfsplus/hfsplus_scan.h"

namespace hfsscan {

bool run(HFSP& parser, readWriteInterface* reader, Mode mode) {
    parser.attachReader(reader);
    // The overflow records come first: they may hold the catalog file's own extents.
    bool ok = parser.readVolumeHeader(0) && parser.walkExtentsTree();
    if (ok) ok = mode == Mode::Standard ? parser.walkCatalogTree() : parser.deepScanNodes();
    if (!ok) {
        if (parser.statusControl != nullptr) parser.statusControl->setStatus(kAbortedStatus);
        return false;
    }
    parser.parseLeafRecords();
    parser.linkRecords();
    parser.fillTree();
    return true;
}

}  // namespace hfsscan
