#include "filesystems/hfsplus/hfsplus_scan.h"

#include <exception>

#include "platform/product.h"

namespace hfsscan {

namespace {

Result runSteps(HFSP& parser, readWriteInterface* reader, Mode mode) {
    parser.attachReader(reader);
    if (!parser.readVolumeHeader(0)) return Result::Aborted;
    // Neither copy of the header could be read because the image file ends before them:
    // no mode can go on, and the box says why.
    if (const std::wstring what = parser.unreadableVolumeHeader(); !what.empty()) {
        parser.showInformation(fscommon::unreadableRootText(what, nullptr));
        return Result::Refused;
    }
    // The overflow records come first: they may hold the catalog file's own extents.
    bool ok = parser.walkExtentsTree();
    if (ok) ok = mode == Mode::Standard ? parser.walkCatalogTree() : parser.deepScanNodes();
    if (!ok) {
        // A Deep scan with no block of the volume to search says so.
        if (const std::wstring what = parser.deepNoBlocks(); !what.empty()) {
            parser.showInformation(fscommon::nothingFoundText(L"Deep", what));
            return Result::Refused;
        }
        return Result::Aborted;
    }
    parser.parseLeafRecords();
    // Without its root folder the volume has no tree to show: it is refused rather than
    // shown empty, and the box points to the Deep scan, which needs no root, where that
    // scan has blocks of the volume to search. A Deep scan that found no record at all is
    // refused likewise.
    if (mode == Mode::Standard) {
        if (const std::wstring what = parser.unreadableRoot(); !what.empty()) {
            parser.showInformation(fscommon::unreadableRootText(what, parser.deepScanCanRead() ? L"Deep" : nullptr));
            return Result::Refused;
        }
    } else if (const std::wstring what = parser.deepFoundNothing(); !what.empty()) {
        parser.showInformation(fscommon::nothingFoundText(L"Deep", what));
        return Result::Refused;
    }
    parser.linkRecords();
    parser.fillTree();
    return Result::Done;
}

}  // namespace

Result run(HFSP& parser, readWriteInterface* reader, Mode mode) {
    Result result = Result::Aborted;
    // A step that fails on the way (a buffer that cannot be had, a table that cannot
    // grow) ends the scan as a failed one, never as a finished scan of what was left.
    try {
        result = runSteps(parser, reader, mode);
    } catch (const std::exception&) {
        result = Result::Aborted;
    }
    if (result != Result::Done && parser.statusControl != nullptr) {
        parser.statusControl->setStatus(kAbortedStatus);
    }
    return result;
}

}  // namespace hfsscan
