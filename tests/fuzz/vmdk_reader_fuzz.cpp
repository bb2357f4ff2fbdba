/*
 * Runs the shared reader fuzz body over a VMDK file reader.
 */
#include "disk/vmdk_reader.h"
#include "tests/disk/reader_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzReader<FileReadSeekVmdk>(data, size, ".vmdk");
}
