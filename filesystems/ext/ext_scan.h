// The order in which the browser's worker drives the ext parser (Standard mode only).
#pragma once

#include "filesystems/ext/ext.h"

namespace extscan {

using fscommon::kAbortedStatus;

enum class Result {
    Done,          // the tree's top level is filled
    NoFileSystem,  // no sound superblock or no group descriptors on the volume: a box says which
    // The root folder cannot be read (its inode, its first block, every block of the
    // group descriptors, or the superblock where the image file ends early or only the
    // parent image holds it): the volume is refused with a box.
    RootUnreadable,
    // The volume uses a feature this parser does not read (bigalloc clusters): it is
    // refused with a box that names it.
    Unsupported,
    Aborted,  // a step failed; "Running process Aborted...." is shown
};

// The box of a volume refused for its bigalloc clusters of `clusterBytes` bytes.
std::wstring bigallocText(uint64_t clusterBytes);

// Attaches the reader, sizes the volume from its record (cut at the disk's end), and
// when a superblock and the group descriptors are found and the root directory is read
// through them, reads the tables, names the inodes, links them and fills the top of the
// tree. A root that cannot be read refuses the volume with a box that says what failed
// (ext has no mode that searches without it: the box points to raw recovery), and names
// the cause of the read that failed when it was the image file's early end or the parent
// image. A bigalloc volume is refused with its own box. Metadata that could not be read on
// the way (inode-table blocks, directory blocks and their maps, descriptor blocks, inode
// bitmaps) is counted: the scan is then incomplete.
Result run(ext2Class& parser, readWriteInterface* reader);

}  // namespace extscan
