#include "filesystems/ext/ext_scan.h"

#include <exception>

#include "platform/product.h"

namespace extscan {

Result run(ext2Class& parser, readWriteInterface* reader) {
    try {
        if (!parser.attachReader(reader)) return Result::NoFileSystem;
        // The partition table's claim, cut where the disk ends.
        parser.volumeSizeBytes = parser.boundedByDisk(parser.sizeFromVolumeRecord());
        if (parser.volumeSizeBytes <= 0) return Result::NoFileSystem;
        if (!parser.findSuperblock() || !parser.loadGroupDescriptors()) return Result::NoFileSystem;
        if (!parser.unreadableRoot.empty()) {
            const std::wstring text = fscommon::unreadableRootText(parser.unreadableRoot, nullptr);
            if (parser.statusControl != nullptr) parser.statusControl->setStatus(text);
            if (parser.messageSink != nullptr) {
                parser.messageSink->show(text, platform::kProductTitle, platform::MessageIcon::Information);
            }
            return Result::RootUnreadable;
        }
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
