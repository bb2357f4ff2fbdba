/*
 * Drives the raw page's signature loading and search around one carving engine held in engine_.
 * The loaders read a signature file whole, decode it with readSignatureFile and append the records
 * to the engine. parse runs the loaders, checks that there is something to search and a non-empty
 * volume, points the reader at the volume and sets searching_; runSearch then runs the engine and
 * clears that flag. pause, resume and stop act through the shared PauseGate and the engine's stop
 * flag.
 */
#include "raw/raw_session.h"

#include "platform/image_file.h"
#include "platform/product.h"
#include "raw/signature_loader.h"

namespace raw {

void RawSession::say(const std::wstring& text) {
    if (status != nullptr) status->setStatus(text);
}

void RawSession::box(const std::wstring& text, const std::wstring& caption, platform::MessageIcon icon) {
    if (messages != nullptr) messages->show(text, caption, icon);
}

// Drops the previous engine and everything loaded into it. The gate pointer is wired here so Pause
// and Resume reach the new engine.
void RawSession::newEngine() {
    engine_ = std::make_unique<myJpg>();
    engine_->progressWindow = progress;
    engine_->messages = messages;
    engine_->pauseGate = &gate_;
    recordsLoaded = 0;
}

// `opened` is false for an empty path or a failed open. A file over the limit is not read: the
// buffer gets the limit plus one zero bytes, so the decoder is handed an oversized buffer rather
// than a truncated prefix. A short read returns false.
bool RawSession::readFile(const std::wstring& path, std::vector<uint8_t>& bytes, bool& opened) {
    platform::ImageFile file;
    opened = !path.empty() && file.open(path);
    if (!opened) return false;
    uint64_t size = file.size();
    if (size > kMaxSignatureFileSize) {
        bytes.assign(static_cast<size_t>(kMaxSignatureFileSize) + 1, 0);
        return true;
    }
    bytes.resize(static_cast<size_t>(size));
    return file.readAt(0, bytes.data(), bytes.size()) == bytes.size();
}

// A file that cannot be opened returns before the engine is touched. Once the file opens, a fresh
// engine replaces the old one even if the file then proves invalid.
void RawSession::LoadDefaultSignatures(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    bool opened = false;
    bool read = readFile(path, bytes, opened);
    if (!opened) return;
    say(kProcessingStatus);
    newEngine();
    std::vector<SignatureRecord> records;
    uint8_t last = 0;
    if (!read || !readSignatureFile(bytes.data(), bytes.size(), records, last)) {
        box(kInvalidFileText, platform::kProductTitle, platform::MessageIcon::Information);
        return;
    }
    lastRecordIndex = last;
    appendSignatures(*engine_, records);
    // Counts every entry in the engine, not only this file's.
    recordsLoaded = static_cast<int32_t>(engine_->signatureEntries.size());
}

bool RawSession::LoadUserSignatures(const std::wstring& path) {
    if (path.empty()) return false;
    std::vector<uint8_t> bytes;
    bool opened = false;
    bool read = readFile(path, bytes, opened);
    if (!opened) {
        box(kCannotOpenText, platform::kProductTitle, platform::MessageIcon::Information);
        return false;
    }
    say(kProcessingStatus);
    // A new engine is made only when there is none, so user records follow any defaults already
    // loaded.
    if (!engine_) newEngine();
    std::vector<SignatureRecord> records;
    uint8_t last = 0;
    if (!read || !readSignatureFile(bytes.data(), bytes.size(), records, last)) {
        box(kInvalidFileText, platform::kProductTitle, platform::MessageIcon::Information);
        return false;
    }
    lastRecordIndex = last;
    appendSignatures(*engine_, records);
    recordsLoaded = static_cast<int32_t>(engine_->signatureEntries.size());
    return true;
}

RawSession::ParseStep RawSession::parse(bool loadDefault, const std::wstring& userPath, const VolumeRecord& volume,
                                        readWriteInterface* reader, const std::wstring& folderText) {
    // Refused while the worker uses the engine, so nothing is reloaded under it.
    if (searching_.load()) return ParseStep::Busy;
    if (loadDefault) LoadDefaultSignatures(signaturePath);
    if (!userPath.empty() && !LoadUserSignatures(userPath)) {
        say(kParseEndStatus);
        return ParseStep::UserRefused;
    }
    // No engine, or one without a single signature, has nothing to search for.
    if (signaturePath.empty() || !engine_ || engine_->patterns.empty() || reader == nullptr) {
        box(kNoInfoFileText, platform::kProductTitle, platform::MessageIcon::Information);
        say(kParseEndStatus);
        return ParseStep::NoInfoFile;
    }
    engine_->progressWindow = progress;
    int64_t bytes = volumeBytesToSearch(volume, reader);
    if (bytes == 0) {
        box(kZeroSizeText, L"", platform::MessageIcon::None);
        say(kParseEndStatus);
        return ParseStep::ZeroSize;
    }
    engine_->bytesToScan = bytes;
    engine_->reader = reader;
    // Engine offsets count from the volume's first sector, not from the disk's start.
    reader->baseOffset = volume.startSector * kSectorBytes;
    signaturePath = folderText;
    // Set last, once every engine field is ready; the page starts the worker when it gets Search.
    searching_ = true;
    return ParseStep::Search;
}

bool RawSession::runSearch() {
    bool ran = false;
    if (engine_) {
        engine_->progressWindow = progress;
        engine_->tree = tree;
        // The engine's boxes fall back to the page's sink when no ownerless sink is set.
        engine_->messages = engineMessages != nullptr ? engineMessages : messages;
        say(kProcessingStatus);
        ran = engine_->runRawRecovery(signaturePath);
    }
    // A search that a failed read ended says where and why, in place of the end text.
    const std::wstring failure = engine_ ? engine_->readFailureText() : std::wstring();
    say(failure.empty() ? std::wstring(kSearchEndStatus) : failure);
    // Cleared only after the status is written, so Parse stays refused until the search is fully
    // over.
    searching_ = false;
    return ran;
}

void RawSession::pause() {
    // Pause and Resume do nothing when no search runs.
    if (!searching_.load()) return;
    gate_.pause();
    say(kPauseStatus);
}

void RawSession::resume() {
    if (!searching_.load()) return;
    gate_.resume();
    say(kResumeStatus);
}

// The gate is resumed so that a paused worker wakes and sees stopRequested.
void RawSession::stop() {
    if (engine_) engine_->stopRequested = 1;
    gate_.resume();
    say(kStopStatus);
}

}  // namespace raw
