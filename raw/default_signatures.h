// The signature set shipped beside the program as "FileSetting.txt", written at build
// time from the table in default_signatures.cpp by the record codec.
#pragma once

#include <vector>

#include "raw/signature_record.h"

namespace raw {

inline constexpr wchar_t kDefaultSignatureFileName[] = L"FileSetting.txt";

std::vector<SignatureRecord> defaultSignatureRecords();

}  // namespace raw
