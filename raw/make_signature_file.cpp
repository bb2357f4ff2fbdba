// Writes the default signature set ("FileSetting.txt") from the reviewed table in
// default_signatures.cpp, through the same record codec the program reads it with.
//   usage: make-signature-file OUTPUT
#include <cstdio>

#include "raw/default_signatures.h"
#include "raw/signature_record.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-signature-file OUTPUT\n");
        return 2;
    }
    std::vector<uint8_t> bytes = raw::encodeSignatureFile(raw::defaultSignatureRecords());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok) std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return ok ? 0 : 1;
}
