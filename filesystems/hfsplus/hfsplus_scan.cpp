#include "filesystems/hfsplus/hfsplus_scan.h"

#include <exception>

namespace hfsscan {

namespace {

bool runSteps(HFSP& parser, readWriteInterface* reader, Mode mode) {
    parser.attachReader(reader);
    // The overflow records come first: they may hold the catalog file's own extents.
    bool ok = parser.readVolumeHeader(0) && parser.walkExtentsTree();
    if (ok) ok = mode == Mode::Standard ? parser.walkCatalogTree() : parser.deepScanNodes();
    if (!ok) return false;
    parser.parseLeafRecords();
    parser.linkRecords();
    parser.fillTree();
    return true;
}

}  // namespace

bool run(HFSP& parser, readWriteInterface* reader, Mode mode) {
    bool ok = false;
    // A step that fails on the way (a buffer that cannot be had, a table that cannot
    // grow) ends the scan as a failed one, never as a finished scan of what was left.
    try {
        ok = runSteps(parser, reader, mode);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok && parser.statusControl != nullptr) parser.statusControl->setStatus(kAbortedStatus);
    return ok;
}

}  // namespace hfsscan
