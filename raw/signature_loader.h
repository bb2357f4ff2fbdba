// Signature files into the carving engine's tables. A file is outside input: its
// record count, lengths and texts are checked before any of it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raw/carving_engine.h"
#include "raw/signature_record.h"

namespace raw {

inline constexpr wchar_t kInvalidFileText[] = L"Please select a valid file..";
inline constexpr wchar_t kCannotOpenText[] = L"Cannot open the selected file";

// The records of a signature file's bytes: as many as the last record's index byte
// plus one says, never more than the file holds whole. False (nothing given) for a
// file shorter than one record or larger than 1 MiB, or when any record taken has a
// signature longer than 10 bytes, a category without its terminating zero, or a size
// field wider than 8 bytes.
bool readSignatureFile(const uint8_t* data, size_t size, std::vector<SignatureRecord>& records,
                       uint8_t& lastRecordIndex);

SignaturePattern patternOf(const SignatureRecord& record, size_t entryIndex);
SignatureEntry entryOf(const SignatureRecord& record);

// Appends one pattern and one entry per record; each pattern's entry index is its
// entry's position in the engine's entry table.
void appendSignatures(myJpg& engine, const std::vector<SignatureRecord>& records);

}  // namespace raw
