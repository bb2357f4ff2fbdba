/*
 * Prepares the advanced options step of a scan. open picks the parser for the volume's file system
 * and creates its search. runWorker finds candidate copies of the file system's tables and turns
 * them into the combo box lists and messages. stop and leave signal the search through its
 * parser's flags. runWorker does nothing until open has created a search, and its results live in
 * found_ and lists_.
 */
#include "wizard/advanced_options.h"

#include <climits>

#include "platform/text.h"

namespace wizard {
namespace {

using browser::ParserKind;

// Each item numbers a copy from 0 with the given printf-style format, so a count of 3 gives items
// 0, 1 and 2.
std::vector<std::wstring> numbered(const char* format, size_t count) {
    std::vector<std::wstring> items;
    for (size_t i = 0; i < count; ++i) items.push_back(platform::formatText(format, static_cast<int>(i)));
    return items;
}

void append(std::vector<std::wstring>& items, std::initializer_list<const wchar_t*> texts) {
    for (const wchar_t* t : texts) items.emplace_back(t);
}

// FAT16 and FAT32 list the boot sector's cluster size first when it was read and is a
// value a FAT volume can have: a power of two from 1 to 128 (1 included, the size mkfs.fat
// takes for small volumes). Their lists end with 1: small volumes of 512-byte clusters
// are common in images.
void bootClusterFirst(std::vector<std::wstring>& items, const browser::CandidateSearch& found) {
    const int value = found.bootClusterValue;
    // (value & (value - 1)) == 0 holds only for powers of two. 8 & 7 is 0, but 12 & 11 is 8, so 12
    // is not listed.
    if (found.bootRead && value >= 1 && value <= 128 && (value & (value - 1)) == 0) {
        items.push_back(platform::formatText("%d", value));
    }
}

}  // namespace

AdvancedLists buildAdvancedLists(ParserKind kind, const browser::CandidateSearch& found) {
    AdvancedLists l;
    const size_t copies = found.candidateOffsets.size();
    // The count shown in the messages is clamped to INT_MAX so that it fits %d.
    const int count = static_cast<int>(std::min<size_t>(copies, INT_MAX));
    switch (kind) {
        case ParserKind::Ntfs:
            l.candidates = numbered("MFT_ENTRY:%d", copies);
            append(l.clusters, {L"8", L"4", L"2", L"16", L"32", L"64"});
            l.message = platform::formatText(
                "Number of MFT-ENTRY found = %d . Please select the choice from combo box and click Next button to "
                "proceed.",
                count);
            l.finalStatus = L"Parsing done.Click next to continue.";
            break;
        case ParserKind::Fat16:
            l.candidates = numbered("FAT_ENTRY:%d", copies);
            bootClusterFirst(l.clusters, found);
            append(l.clusters, {L"4", L"8", L"16", L"2", L"32", L"64", L"128", L"1"});
            l.message = platform::formatText(
                "Number of FAT-ENTRY found = %d . Please select the choice from combo box and click Next button to "
                "proceed.",
                count);
            l.finalStatus = L"Parsing done.Click Next to continue.";
            break;
        case ParserKind::Fat32:
            l.candidates = numbered("FAT32_ENTRY:%d", copies);
            bootClusterFirst(l.clusters, found);
            append(l.clusters, {L"2", L"4", L"16", L"32", L"64", L"8", L"1"});
            // No copies leaves finalStatus empty and gives a not-found message instead.
            if (copies > 0) {
                l.message = platform::formatText(
                    "Number of FAT32-ENTRY found = %d . Please select the choice from combo box and click Next button "
                    "to proceed.",
                    count);
                l.finalStatus = L"Parsing done.Click Next to continue.";
            } else {
                l.message = L"NO FAT  FAT32-ENTRY found ..";
            }
            break;
        case ParserKind::Fat64:
            l.candidates = numbered("FAT64_ENTRY:%d", copies);
            l.heaps = numbered("HEAP_OFFSET_ENTRY:%d", found.heapOffsets.size());
            // The exFAT boot value is listed whenever the boot sector was read, without the
            // power-of-two check, and the fixed entries that follow are 8 to 11.
            if (found.bootRead) l.clusters.push_back(platform::formatText("%d", found.bootClusterValue));
            append(l.clusters, {L"8", L"9", L"10", L"11"});
            l.message = platform::formatText(
                "Number of FAT64-ENTRY found = %d and Number of HeapOffset-ENTRY found =  %d  . Please select the "
                "choice from ( Entry and Heap ) Combobox and click Next button to proceed.",
                count, static_cast<int>(std::min<size_t>(found.heapOffsets.size(), INT_MAX)));
            l.finalStatus = L"Parsing done.Click Next to continue.";
            break;
        // Other kinds get empty lists and messages.
        default:
            break;
    }
    return l;
}

// Skips blanks, takes an optional sign, then reads digits up to the first other character; text
// without digits gives 0. E.g. " -12x" gives -12, and 4294967297 gives 1.
int maxFileSystemsFromText(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<uint32_t>(text[i] - L'0');  // wraps: the low 32 bits
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

// Zero or a negative count asks for 3 copies, so an empty field, parsed as 0, searches for 3.
int wantedCopies(int maxFileSystems) { return maxFileSystems < 1 ? 3 : maxFileSystems; }

// Accepts no sign, and any value above INT_MAX gives 0 instead of wrapping: "12 KB" gives 12 and
// "-5" gives 0.
int leadingNumber(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(value);
}

// Only FAT16 and exFAT have their own label, and only once a search exists; every other case gets
// an empty label.
std::wstring AdvancedOptions::candidateLabel() const {
    if (scan_ == nullptr) return std::wstring();
    if (kind_ == ParserKind::Fat16) return kFat16ListLabel;
    if (kind_ == ParserKind::Fat64) return kFat64ListLabel;
    return std::wstring();
}

AdvancedOptions::Opening AdvancedOptions::open(const VolumeRecord& volume, int recoveryMode,
                                               readWriteInterface* reader) {
    // leavingPage is reset so a leave from an earlier opening does not stop this one.
    leavingPage = 0;
    const browser::FileSystemRow* row = browser::fileSystemRow(volume.fileSystemName);
    // A file system with no row, or a row with no factory, has no search, so the page has nothing
    // to do.
    if (row == nullptr || row->make == nullptr) return Opening::NothingToDo;
    kind_ = row->kind;
    switch (kind_) {
        case ParserKind::Ntfs:
            // NTFS is searched only in recovery mode 2. Without a reader, NTFS tells the user to
            // restart, while the FAT kinds return NoReader without a message.
            if (recoveryMode != 2) return Opening::NothingToDo;
            if (reader == nullptr) {
                if (messages != nullptr) {
                    messages->show(browser::kRestartText, browser::kProductTitle, platform::MessageIcon::Information);
                }
                return Opening::NoReader;
            }
            if (status != nullptr) status->setStatus(L"ntfs partition selected....");
            break;
        case ParserKind::Fat16:
        case ParserKind::Fat32:
        case ParserKind::Fat64:
            if (reader == nullptr) return Opening::NoReader;
            break;
        default:
            return Opening::NothingToDo;
    }
    // The feed hands the search the page's status, progress and message sinks, and the pause gate
    // that leave opens again.
    browser::ScanFeed feed;
    feed.volume = volume;
    feed.reader = reader;
    feed.status = status;
    feed.progress = progress;
    feed.messages = messages;
    feed.pauseGate = &gate_;
    scan_ = row->make(feed);
    return Opening::Searching;
}

bool AdvancedOptions::runWorker(int maxFileSystems) {
    if (scan_ == nullptr) return false;
    // The exFAT search says "Finding Fat64 entries...." itself.
    if (status != nullptr && kind_ == ParserKind::Fat16) status->setStatus(L"Finding Fat entries....");
    browser::CandidateSearch found;
    // The search fills a local result. found_ and lists_ are replaced only when the page is not
    // being left, so leaving keeps the previous lists.
    scan_->findCandidates(wantedCopies(maxFileSystems), found);
    if (leaving()) return false;
    found_ = found;
    lists_ = buildAdvancedLists(kind_, found_);
    return true;
}

void AdvancedOptions::stop() {
    // Only sets the parser's flag and returns at once, without waiting for the worker.
    if (scan_ != nullptr) scan_->parser().stopRequested = 1;
}

void AdvancedOptions::leave() {
    leavingPage = 1;
    // Both flags are set before the gate resumes, so a search paused at the gate finds the leave
    // request already set when it continues.
    if (scan_ != nullptr) scan_->parser().leaveRequested = 1;
    stop();
    gate_.resume();
}

}  // namespace wizard
