#include "filesystems/parser_common.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/product.h"
#include "platform/text.h"
#include "core/shared_state.h"

namespace fscommon {

std::wstring formatSize(uint64_t bytes) {
    double x = static_cast<double>(bytes);
    if (x / 1073741824.0 >= 1.0) return platform::formatText("%.2f GB", x / 1073741824.0);
    if (x / 1048576.0 >= 1.0) return platform::formatText("%.2f MB", x / 1048576.0);
    if (x / 1024.0 >= 1.0) return platform::formatText("%.2f KB", x / 1024.0);
    return platform::formatText("%lld Bytes", static_cast<long long>(bytes));
}

std::wstring unreadableRootText(const std::wstring& what, const wchar_t* otherMode) {
    std::wstring text = L"The root folder of this volume could not be read: " + what + L".";
    if (otherMode != nullptr) {
        text += L" ";
        text += otherMode;
        text += L" mode may still find its files.";
    } else {
        text += L" Raw recovery may still find files by their signatures.";
    }
    return text;
}

std::wstring nothingFoundText(const wchar_t* mode, const std::wstring& what) {
    return std::wstring(L"The ") + mode + L" scan found nothing to list on this volume: " + what +
           L". Raw recovery may still find files by their signatures.";
}

void UnreadMetadata::note(const UnreadKind& kind, ReadFailure cause, uint64_t count) {
    if (count == 0) return;
    if (kind.found) cause = ReadFailure::None;
    if (cause == ReadFailure::ImageEnd) pastImageEnd_ += count;
    if (cause == ReadFailure::ParentImage) heldByParent_ += count;
    for (Count& c : counts_) {
        if (c.kind.one == kind.one) {
            c.count += count;
            return;
        }
    }
    counts_.push_back({kind, count});
}

void UnreadMetadata::add(const UnreadMetadata& other) {
    for (const Count& c : other.counts_) note(c.kind, ReadFailure::Unreadable, c.count);
    pastImageEnd_ += other.pastImageEnd_;
    heldByParent_ += other.heldByParent_;
}

uint64_t UnreadMetadata::total() const {
    uint64_t sum = 0;
    for (const Count& c : counts_) sum += c.count;
    return sum;
}

namespace {

// "3 folders, 1 part of a folder and 2 parts of the FAT"
template <typename Counts>
std::wstring countsText(const Counts& counts, bool found, uint64_t& total) {
    std::wstring text;
    total = 0;
    size_t listed = 0, all = 0;
    for (const auto& c : counts) all += c.kind.found == found ? 1 : 0;
    for (const auto& c : counts) {
        if (c.kind.found != found) continue;
        if (listed > 0) text += listed + 1 == all ? L" and " : L", ";
        ++listed;
        text += platform::formatText("%llu ", static_cast<unsigned long long>(c.count));
        text += c.count == 1 ? c.kind.one : c.kind.many;
        total += c.count;
    }
    return text;
}

}  // namespace

std::wstring UnreadMetadata::text() const {
    uint64_t all = 0, found = 0;
    std::wstring text = countsText(counts_, false, all);
    const std::wstring foundText = countsText(counts_, true, found);
    if (all > 0) {
        text += L" could not be read";
        if (pastImageEnd_ >= all) {
            text += all == 1 ? L", because the image file ends before it" : L", because the image file ends before them";
        } else if (heldByParent_ >= all) {
            text += all == 1 ? L", because only the parent image holds it" : L", because only the parent image holds them";
        } else if (pastImageEnd_ > 0 || heldByParent_ > 0) {
            std::wstring why;
            if (pastImageEnd_ > 0) {
                why = platform::formatText("%llu of them because the image file ends before them",
                                           static_cast<unsigned long long>(pastImageEnd_));
            }
            if (heldByParent_ > 0) {
                if (!why.empty()) why += L", ";
                why += platform::formatText("%llu of them because only the parent image holds them",
                                            static_cast<unsigned long long>(heldByParent_));
            }
            text += L" (" + why + L")";
        }
    }
    if (found > 0) {
        if (all > 0) text += L"; ";
        text += foundText + (found == 1 ? L" was found" : L" were found");
    }
    return text;
}

std::wstring incompleteScanText(const UnreadMetadata& unread) {
    std::wstring text = L"The scan is incomplete: " + unread.text() + L".";
    if (unread.pastImageEnd() > 0) text += L" The image was copied or downloaded only in part.";
    if (unread.heldByParent() > 0) {
        text += L" This is a differencing (snapshot) image: open its base image, or merge the snapshot chain first.";
    }
    text += L" The tree shows only what could be read.";
    return text;
}

std::wstring withCause(const std::wstring& what, ReadFailure cause) {
    if (cause == ReadFailure::ImageEnd) return what + L" (" + kImageEndsEarly + L")";
    if (cause == ReadFailure::ParentImage) return what + L" (" + kHeldByParent + L")";
    return what;
}

std::wstring formatTime(const platform::CivilTime& t) {
    int hour = t.hour;
    const char* half = "AM";
    if (hour > 12) {
        hour -= 12;
        half = "PM";
    }
    return platform::formatText("%02d/%02d/%d  %02d:%02d %s", t.month, t.day, t.year, hour, t.minute, half);
}

std::wstring formatLocalFileTime(uint64_t fileTime) { return formatTime(platform::localCivilFromFileTime(fileTime)); }

std::wstring formatStoredFileTime(uint64_t fileTime) { return formatTime(platform::civilFromFileTime(fileTime)); }

namespace {
bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }
}  // namespace

std::wstring trimmedRight(const std::wstring& text) {
    size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    return text.substr(0, end);
}

std::wstring trimmed(const std::wstring& text) {
    size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    return trimmedRight(text.substr(begin));
}

void ThrottledSinks::status(const std::wstring& text, bool force) {
    if (status_ == nullptr) return;
    auto now = Clock::now();
    if (force || now - lastText_ >= kInterval) {
        status_->setStatus(text);
        lastText_ = now;
        textPending_ = false;
    } else {
        pendingText_ = text;
        textPending_ = true;
    }
}

void ThrottledSinks::range(uint64_t high) {
    if (progress_ != nullptr) progress_->setRange(high);
}

void ThrottledSinks::position(uint64_t value, bool force) {
    if (progress_ == nullptr) return;
    auto now = Clock::now();
    if (force || now - lastPosition_ >= kInterval) {
        progress_->setPosition(value);
        lastPosition_ = now;
        positionPending_ = false;
    } else {
        pendingPosition_ = value;
        positionPending_ = true;
    }
}

void ThrottledSinks::flush() {
    if (textPending_ && status_ != nullptr) status_->setStatus(pendingText_);
    if (positionPending_ && progress_ != nullptr) progress_->setPosition(pendingPosition_);
    textPending_ = false;
    positionPending_ = false;
    lastText_ = lastPosition_ = Clock::time_point{};
}

bool ParserBase::attachReaderCommon(readWriteInterface* volumeReader, bool storeReader) {
    bindSinks();
    if (volumeReader == nullptr) return false;
    volumeReader->baseOffset = volume.startSector * 512;
    if (storeReader) {
        reader = volumeReader;
        if (!reader->seek(0, 0)) return false;
    }
    if (tree != nullptr) insertRootItem();
    return true;
}

void ParserBase::beginScanAccounting() {
    unread_.clear();
    unreadFolders_.clear();
}

void ParserBase::showInformation(const std::wstring& text) const {
    if (messageSink != nullptr) messageSink->show(text, platform::kProductTitle, platform::MessageIcon::Information);
}

void ParserBase::insertRootItem() {
    if (tree == nullptr) return;
    std::wstring text = sharedState().rootItemText.empty() ? L"ROOT" : sharedState().rootItemText;
    rootItem = tree->insertItem(platform::kTreeRoot, text, true, ~uint64_t{0});
}

int64_t ParserBase::boundedByDisk(int64_t claimedBytes) const {
    if (reader == nullptr || claimedBytes <= 0) return claimedBytes;
    const uint64_t start = reader->baseOffset > 0 ? static_cast<uint64_t>(reader->baseOffset) : 0;
    const uint64_t room = diskBytesFrom(*reader, start);
    return static_cast<uint64_t>(claimedBytes) > room ? static_cast<int64_t>(room) : claimedBytes;
}

int64_t ParserBase::sizeFromVolumeRecord() const {
    std::string digits;
    size_t i = 0;
    const std::wstring& text = volume.sizeMbText;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) digits += static_cast<char>(text[i++]);
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && digits.size() < 20) {
        digits += static_cast<char>(text[i++]);
    }
    long long n = std::strtoll(digits.c_str(), nullptr, 10);
    auto mib = static_cast<int32_t>(static_cast<uint32_t>(n));
    return static_cast<int64_t>(mib) * (int64_t{1} << 20);
}

void ParserBase::showMessage(const std::wstring& text) {
    platform::MessageSink* sink = messageSink != nullptr ? messageSink : sharedState().messages;
    if (sink != nullptr) sink->show(text, L"", platform::MessageIcon::None, platform::MessageButtons::Ok);
}

platform::TreeItem ParserBase::insertTopLevel(const std::wstring& name, bool isFolder, uint64_t rowIndex,
                                              bool deleted) {
    if (tree == nullptr) return platform::kNoTreeItem;
    platform::TreeItem item = tree->insertItem(rootItem, name, isFolder, rowIndex);
    if (deleted) tree->setItemRed(item);
    return item;
}

bool FileWriteOut::open(const std::wstring& path) {
    failed_ = false;
    incomplete_ = false;
    written_ = 0;
    return file_.create(path, platform::OutputFile::Mode::CreateNew);
}

bool FileWriteOut::write(const void* data, size_t count) {
    if (failed_ || !file_.isOpen()) {
        failed_ = true;
        return false;
    }
    if (count == 0) return true;
    if (!file_.write(data, count)) {
        failed_ = true;
        return false;
    }
    written_ += count;
    return true;
}

bool FileWriteOut::writeZeros(uint64_t count) {
    static const std::vector<uint8_t> zeros(1 << 16, 0);
    // A long run of zeros (a hole, a claimed size far past the data) is passed over and
    // ends in one written zero byte, so the file has its length without the run being
    // written out: a hole of the target file system where it has holes.
    constexpr uint64_t kSkippedRun = uint64_t{1} << 20;
    if (count >= kSkippedRun && !failed_) {
        if (!file_.skip(count - 1)) {
            failed_ = true;
            return false;
        }
        written_ += count - 1;
        count = 1;
    }
    while (count > 0 && !failed_) {
        size_t n = count < zeros.size() ? static_cast<size_t>(count) : zeros.size();
        write(zeros.data(), n);
        count -= n;
    }
    return !failed_;
}

bool FileWriteOut::finish(const platform::FileTimes& times) {
    if (!file_.isOpen()) return false;
    // A time the target file system cannot hold is not a loss of data: the export
    // still counts as written.
    file_.setTimes(times);
    bool closed = file_.close();
    return closed && !failed_;
}

}  // namespace fscommon
