// The order in which the browser's worker drives the ext parser (Standard mode only).
#pragma once

#include "filesystems/ext/ext.h"

namespace extscan {

// Attaches the reader, sizes the volume from its record, and when a superblock and the
// group descriptors are found reads the tables, names the inodes, links them and fills
// the top of the tree. False when no file system was found.
bool run(ext2Class& parser, readWriteInterface* reader);

}  // namespace extscan
