// Save of the raw page: each chosen find becomes the file "<byte offset>.<extension>"
// in the output folder, read through the reader the search used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/read_write_interface.h"
#include "platform/engine_sink.h"
#include "raw/carving_engine.h"

namespace raw {

struct SaveResult {
    int64_t chosen = 0;
    int64_t saved = 0;
    // Files that could not be created or written whole.
    int64_t failed = 0;
    // Files written with zeros where the volume could not be read.
    int64_t unreadable = 0;
    bool complete() const { return failed == 0 && unreadable == 0; }
};

// The extension as a file name may hold it: ASCII letters and digits only.
std::wstring safeExtension(const std::wstring& extension);

// Writes finds[i] for every i in `chosen`. Names never overwrite a file: a taken name
// becomes "<offset> (1).<ext>", ... A find's length is clipped to the volume's end
// (`volumeBytes`). `progress` gets the number of files done.
SaveResult saveFinds(readWriteInterface& reader, int64_t volumeBytes, const std::vector<RawFind>& finds,
                     const std::vector<SignatureEntry>& entries, const std::vector<size_t>& chosen,
                     const std::wstring& folder, platform::ProgressSink* progress = nullptr,
                     const platform::StopFlag* stop = nullptr);

// The text shown when Save ends.
std::wstring saveSummary(const SaveResult& result);

}  // namespace raw
