#include "filesystems/ext/ext_scan.h"

#include <exception>

#include "platform/product.h"

namespace extscan {

namespace {
// The refusal of a volume whose root folder cannot be read: its box says what failed.
Result refuse(ext2Class& parser, const std::wstring& what) {
    const std::wstring text = fscommon::unreadableRootText(what, nullptr);
    if (parser.statusControl != nullptr) parser.statusControl->setStatus(text);
    if (parser.messageSink != nullptr) parser.messageSink->show(text, platform::kProductTitle, platform::MessageIcon::Information);
    return Result::RootUnreadable;
}
}  // namespace

Result run(ext2Class& parser, readWriteInterface* reader) {
    try {
        if (!parser.attachReader(reader)) return Result::NoFileSystem;
        // The partition table's claim, cut where the disk ends.
        parser.volumeSizeBytes = parser.boundedByDisk(parser.sizeFromVolumeRecord());
        if (parser.volumeSizeBytes <= 0) return Result::NoFileSystem;
        if (!parser.findSuperblock()) {
            // A volume the image file ends inside of, or whose parent image holds part of
            // it, is no volume without a file system: the superblock may lie in what could
            // not be read.
            const ReadFailure cause = parser.superblockFailure;
            if (cause == ReadFailure::ImageEnd || cause == ReadFailure::ParentImage) {
                return refuse(parser, fscommon::withCause(L"no superblock could be read", cause));
            }
            return Result::NoFileSystem;
        }
        if (!parser.loadGroupDescriptors()) {
            if (!parser.unreadableRoot.empty()) return refuse(parser, parser.unreadableRoot);
            return Result::NoFileSystem;
        }
        if (!parser.unreadableRoot.empty()) return refuse(parser, parser.unreadableRoot);
        parser.scanGroups();
        parser.scanDirectories();
        parser.buildEntryMap();
        parser.linkRecords();
        parser.fillTree();
        return Result::Done;
    } catch (const std::exception&) {
    } catch (...) {
    }
    // A step that failed (an allocation refused, any other exception) ends the scan: what
    // it left is not called a finished tree.
    if (parser.statusControl != nullptr) parser.statusControl->setStatus(kAbortedStatus);
    return Result::Aborted;
}

}  // namespace extscan
