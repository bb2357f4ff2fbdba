#include "filesystems/ext/ext_scan.h"

namespace extscan {

bool run(ext2Class& parser, readWriteInterface* reader) {
    try {
        if (!parser.attachReader(reader)) return false;
        parser.volumeSizeBytes = parser.sizeFromVolumeRecord();
        if (parser.volumeSizeBytes == 0) return false;
        if (!parser.findSuperblock() || !parser.loadGroupDescriptors()) return false;
        parser.scanGroups();
        parser.scanDirectories();
        parser.buildEntryMap();
        parser.linkRecords();
        parser.fillTree();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace extscan
