// Where an exported entry lands (each name sanitised by platform::sanitizeFileName). Names come from the image and are outside input: they
// never decide where a file is written. Each name becomes one sanitised path
// component, every component is made unique inside its folder, and every final path is
// checked to lie under the output folder the user chose.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace browser {

class ExportPaths {
public:
    // `root` is the output folder; it must be absolute and not blank. `exists` tells
    // whether a folder's path is taken on disk (platform::pathExists in the program).
    ExportPaths(const std::wstring& root, std::function<bool(const std::wstring&)> exists);
    // It keeps a pointer into its own tables.
    ExportPaths(const ExportPaths&) = delete;
    ExportPaths& operator=(const ExportPaths&) = delete;

    bool valid() const { return valid_; }
    const std::wstring& root() const { return root_; }

    // The path for `name` inside `folder` (the root or a path this object returned).
    // Files get a name not handed out to an earlier entry of this export (compared
    // without regard to case): "a.txt", then "a (1).txt", ... The disk is not asked
    // for files: they are created new, which refuses a taken name, and the caller then
    // asks again for the same name and gets the next one. A folder reuses the folder
    // this export made under the same name earlier, and otherwise gets a name that is
    // also free on disk. Empty when `folder` does not lie under the root or no free
    // name was found.
    std::wstring childPath(const std::wstring& folder, const std::wstring& name, bool isFolder);

    // A walk entering and leaving `folder` (the root or a path this object returned),
    // as often as it enters it. When the last walk through a folder has left it, the
    // names it handed out there are packed into a sorted list: a folder merged into it
    // later (one of the same name in the same parent) still gets names unlike those.
    // A folder never entered keeps its names as they are to the end.
    void enterFolder(const std::wstring& folder);
    void leaveFolder(const std::wstring& folder);

    // True when `path` is the root or lies below it.
    bool isUnderRoot(const std::wstring& path) const;

private:
    // The names handed out in one folder, each as a 64-bit hash of its lower-cased
    // form: equal names always meet, and two names whose hashes match by chance only
    // cost the later one its plain form (it gets a number), never its uniqueness.
    struct FolderNames {
        std::unordered_set<uint64_t> names;  // while a walk is inside the folder
        std::vector<uint64_t> left;          // sorted, from walks that have left it
        int walks = 0;                       // walks inside the folder now
    };

    std::wstring uniqueName(const std::wstring& folder, const std::wstring& component, bool askDisk);
    FolderNames& namesOf(const std::wstring& folder);

    std::wstring root_;
    wchar_t separator_ = L'/';
    bool valid_ = false;
    std::function<bool(const std::wstring&)> exists_;
    // The names handed out per folder, and the folders made by this export (the parent,
    // the separator and the lower-cased name to the path made).
    std::unordered_map<std::wstring, FolderNames> used_;
    std::wstring lastFolder_;
    FolderNames* lastUsed_ = nullptr;
    std::unordered_map<std::wstring, std::wstring> madeFolders_;
};

// Whether an output folder the user gave can be used: not empty or blank after
// trimming, absolute (a drive letter and a separator, a UNC path, or '/' on Linux),
// and not a bare drive root ("C:\", "/").
bool isUsableOutputFolder(const std::wstring& folder);

}  // namespace browser
