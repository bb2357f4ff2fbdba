#include "filesystems/ext/ext_scan.h"

#include <exception>

#include "platform/product.h"

namespace extscan {

std::wstring bigallocText(uint64_t clusterBytes) {
    return L"This ext4 volume uses bigalloc clusters of " + fscommon::formatSize(clusterBytes) +
           L", which this reader does not read: its folders and files cannot be listed. Raw recovery may still find "
           L"files by their signatures.";
}

namespace {
// A refusal: its box (also the status text) says why.
Result refuse(ext2Class& parser, const std::wstring& text, Result result) {
    if (parser.statusControl != nullptr) parser.statusControl->setStatus(text);
    parser.showInformation(text);
    return result;
}

// The refusal of a volume on which no ext file system was found: its box says why.
std::wstring noFileSystemText(const wchar_t* why) { return fscommon::nothingFoundText(L"Standard", why); }

// The refusal of a volume whose root folder cannot be read: its box says what failed.
Result refuseRoot(ext2Class& parser, const std::wstring& what) {
    return refuse(parser, fscommon::unreadableRootText(what, nullptr), Result::RootUnreadable);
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
            if (imageLacks(cause)) {
                return refuseRoot(parser, fscommon::withCause(L"no superblock could be read", cause));
            }
            return refuse(parser, noFileSystemText(L"no ext2/3/4 superblock was found, nor a backup copy of one"),
                          Result::NoFileSystem);
        }
        if (parser.clusterShift != 0) {
            return refuse(parser, bigallocText(uint64_t{parser.blockSize} << parser.clusterShift), Result::Unsupported);
        }
        if (!parser.loadGroupDescriptors()) {
            if (!parser.unreadableRoot.empty()) return refuseRoot(parser, parser.unreadableRoot);
            return refuse(parser, noFileSystemText(L"the superblock's group descriptors cannot lie on the volume"),
                          Result::NoFileSystem);
        }
        if (!parser.unreadableRoot.empty()) return refuseRoot(parser, parser.unreadableRoot);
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
