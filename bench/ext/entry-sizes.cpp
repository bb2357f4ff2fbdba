// The sizes of the ext parser's per-entry structures as a compiler lays them out, read
// by bench/ext/list-vs-fls.sh from the assembly of this file (built with -S for the
// 64-bit and the 32-bit targets; nothing is linked or run).
#include "filesystems/ext/ext.h"

extern "C" {
// One named entry of `entries` (and one in-use inode of the scan's table).
extern const unsigned kExtRecordBytes;
const unsigned kExtRecordBytes = sizeof(ExtInodeRecord);
// The dense index from inode number to record, per inode number, during the scan.
extern const unsigned kExtIndexBytes;
const unsigned kExtIndexBytes = sizeof(uint32_t);
extern const unsigned kPointerBytes;
const unsigned kPointerBytes = sizeof(void*);
}
