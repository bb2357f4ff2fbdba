/*
 * Turns names from an image into paths under one validated output folder. The constructor checks
 * and trims the root and picks its separator. childPath sanitises a name, gives each folder one
 * path per case-insensitive name, gives a file a numbered name when its name is taken, and then
 * checks the result with isUnderRoot. uniqueName records the names it hands out as hashes per
 * folder. enterFolder and leaveFolder count walks, so a folder's hash set is packed into a sorted
 * vector once no walk is inside it.
 */
#include "browser/export_paths.h"

#include <algorithm>

#include "platform/path_names.h"
#include "platform/text.h"

namespace browser {
namespace {

// After the plain name, 100000 numbered forms are tried before giving up with an empty name.
constexpr int kMaxUniqueTries = 100000;

bool isBlank(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') return false;
    }
    return true;
}

// 64 bits on every build (std::hash is 32 bits on a 32-bit one): FNV-1a over the
// characters, with a final mix.
uint64_t nameHash(const std::wstring& name) {
    uint64_t h = 14695981039346656037ull;
    for (wchar_t c : name) {
        h ^= static_cast<uint32_t>(c);
        h *= 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

}  // namespace

ExportPaths::ExportPaths(const std::wstring& root, std::function<bool(const std::wstring&)> exists)
    : exists_(std::move(exists)) {
    valid_ = isUsableOutputFolder(root);
    if (!valid_) return;
    root_ = root;
    while (root_.size() > 1 && (root_.back() == L'\\' || root_.back() == L'/')) root_.pop_back();
    // If the root holds any backslash, that becomes the separator for every path built here;
    // otherwise '/' is used.
    separator_ = root_.find(L'\\') != std::wstring::npos ? L'\\' : L'/';
}

bool ExportPaths::isUnderRoot(const std::wstring& path) const {
    if (!valid_) return false;
    if (path == root_) return true;
    if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 ||
        path[root_.size()] != separator_) {
        return false;
    }
    // Every component below the root must be a plain name: no "..", no "." and no empty
    // one, and none holding a separator or a colon. Tested in place: this runs for every
    // file an export writes, on paths as deep as the volume's folders.
    size_t start = root_.size() + 1;
    // Using <= lets a trailing separator yield a last, empty component, which is refused. So
    // "D:\out\a\" fails, and "D:\out\a\..\b" fails at its "..".
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && path[end] != separator_) {
            const wchar_t c = path[end];
            if (c == L'\\' || c == L'/' || c == L':') return false;
            ++end;
        }
        const size_t length = end - start;
        if (length == 0 || (length <= 2 && path[start] == L'.' && (length == 1 || path[start + 1] == L'.'))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

ExportPaths::FolderNames& ExportPaths::namesOf(const std::wstring& folder) {
    // Files of one folder come one after another: its names are kept at hand.
    if (lastUsed_ == nullptr || lastFolder_ != folder) {
        // Pointers to unordered_map values stay valid across rehashing. Only erasing the value
        // ends the pointer, and leaveFolder handles that case.
        lastUsed_ = &used_[folder];
        lastFolder_ = folder;
    }
    return *lastUsed_;
}

void ExportPaths::enterFolder(const std::wstring& folder) { ++namesOf(folder).walks; }

void ExportPaths::leaveFolder(const std::wstring& folder) {
    auto found = used_.find(folder);
    if (found == used_.end() || found->second.walks <= 0) return;
    FolderNames& entry = found->second;
    if (--entry.walks > 0) return;
    if (entry.names.empty() && entry.left.empty()) {
        // The cached pointer would dangle once this entry is erased.
        if (lastUsed_ == &entry) lastUsed_ = nullptr;
        used_.erase(found);
        return;
    }
    std::vector<uint64_t>& left = entry.left;
    const auto before = static_cast<std::ptrdiff_t>(left.size());
    left.insert(left.end(), entry.names.begin(), entry.names.end());
    std::sort(left.begin() + before, left.end());
    // Only the new tail is sorted, then merged with the already sorted part. For example, left [3,
    // 9] with names {5, 1} becomes [3, 9, 1, 5], then [1, 3, 5, 9].
    std::inplace_merge(left.begin(), left.begin() + before, left.end());
    left.shrink_to_fit();
    // Swapping with an empty set frees its buckets, which clear() would keep.
    std::unordered_set<uint64_t>().swap(entry.names);
}

std::wstring ExportPaths::uniqueName(const std::wstring& folder, const std::wstring& component, bool askDisk) {
    FolderNames& entry = namesOf(folder);
    std::wstring stem, ext;
    platform::splitExtension(component, stem, ext);
    for (int n = 0; n <= kMaxUniqueTries; ++n) {
        std::wstring candidate = component;
        if (n > 0) {
            std::wstring suffix = platform::formatText(" (%d)", n);
            // The stem is cut so that stem, suffix and extension together fit in
            // kMaxComponentUnits UTF-16 units. "report.txt" becomes "report (2).txt" only after
            // "report (1).txt" was taken.
            candidate = platform::cutToUtf16Units(stem, platform::kMaxComponentUnits - platform::utf16Units(ext) - platform::utf16Units(suffix)) + suffix + ext;
        }
        const uint64_t key = nameHash(platform::toLowerCase(candidate));
        if (entry.names.count(key) != 0) continue;
        if (!entry.left.empty() && std::binary_search(entry.left.begin(), entry.left.end(), key)) continue;
        // The disk is asked last, and only when askDisk is set, which childPath does for folders.
        if (askDisk && exists_ && exists_(folder + separator_ + candidate)) continue;
        entry.names.insert(key);
        return candidate;
    }
    return std::wstring();
}

std::wstring ExportPaths::childPath(const std::wstring& folder, const std::wstring& name, bool isFolder) {
    if (!isUnderRoot(folder)) return std::wstring();
    std::wstring component = platform::sanitizeFileName(name);
    std::wstring key;
    if (isFolder) {
        key = folder + separator_ + platform::toLowerCase(component);
        auto made = madeFolders_.find(key);
        // A folder with the same name in the same parent, compared without case, gets the path
        // made earlier, so the two merge.
        if (made != madeFolders_.end()) return made->second;
    }
    std::wstring unique = uniqueName(folder, component, isFolder);
    if (unique.empty()) return std::wstring();
    std::wstring path = folder + separator_ + unique;
    // The sanitised name also comes from outside input, so a component that isUnderRoot refuses
    // gives an empty path instead of a place outside the root.
    if (!isUnderRoot(path)) return std::wstring();
    if (isFolder) madeFolders_[key] = path;
    return path;
}

bool isUsableOutputFolder(const std::wstring& folder) {
    if (isBlank(folder)) return false;
    std::wstring f = folder;
    while (f.size() > 1 && (f.back() == L'\\' || f.back() == L'/')) f.pop_back();
    bool drive = f.size() >= 2 && f[1] == L':' && ((f[0] >= L'A' && f[0] <= L'Z') || (f[0] >= L'a' && f[0] <= L'z'));
    if (drive) return f.size() >= 4 && (f[2] == L'\\' || f[2] == L'/');  // "C:\x" at least, not "C:" or "C:\"
    if (f.size() >= 3 && f[0] == L'\\' && f[1] == L'\\') return true;  // \\server\share
    return f.size() >= 2 && f[0] == L'/';                            // a Linux path below "/"
}

}  // namespace browser
