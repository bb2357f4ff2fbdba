/*
 * Turns the reader's three measures of what an image file lacks into texts for the user: bytes cut
 * off at the file's end, bytes placed by damaged map entries, and bytes only a parent image holds.
 * Each text builder returns an empty string for a zero amount. imageNotices uses that to keep only
 * the texts that apply, always in the order short file, damaged map, differencing. exportImageNote
 * builds a shorter note for an export summary instead. It checks the parent first, then the short
 * file, then the map, and joins the parts that apply with single spaces.
 */
#include "wizard/image_notices.h"

#include "disk/read_write_interface.h"
#include "filesystems/parser_common.h"

namespace wizard {

std::wstring shortImageText(uint64_t shortfallBytes) {
    // Zero means the file holds all its map places, so there is no notice; imageNotices drops the
    // empty result.
    if (shortfallBytes == 0) return std::wstring();
    return L"The image file is " + fscommon::formatSize(shortfallBytes) +
           L" shorter than its own map: it was copied or downloaded only in part. What the missing end held "
           L"cannot be read; a scan that needs it says so, and files stored there are written as incomplete.";
}

std::wstring damagedMapText(uint64_t damagedBytes) {
    if (damagedBytes == 0) return std::wstring();
    return L"The image's block map is damaged: its entries for " + fscommon::formatSize(damagedBytes) +
           L" of the disk place the data past the end of any whole copy of the image file, so they are damaged "
           L"entries, not a copy cut short. That part cannot be read; a scan that needs it says so, and files "
           L"stored there are written as incomplete.";
}

std::wstring differencingImageText(uint64_t parentHeldBytes, const std::wstring& parentName) {
    if (parentHeldBytes == 0) return std::wstring();
    // The parent's name appears in parentheses only when the image gives one; with an empty name
    // the sentence reads "only its parent image holds ...".
    return L"This is a differencing (snapshot) image: it holds only what was written since its snapshot, and "
           L"only its parent image" +
           (parentName.empty() ? std::wstring() : L" (" + parentName + L")") + L" holds " +
           fscommon::formatSize(parentHeldBytes) +
           L" of its disk. That part cannot be read from this file; a scan that needs it says so, and "
           L"files stored there are written as incomplete. Open the base image, or merge the snapshot chain "
           L"first.";
}

std::vector<std::wstring> imageNotices(readWriteInterface& reader) {
    std::vector<std::wstring> notices;
    // All three reader queries run on every call, and the braced list fixes the order of the
    // notices. Each text is taken by value, so it can be moved into the vector.
    for (std::wstring text : {shortImageText(reader.imageShortfallBytes()), damagedMapText(reader.damagedMapBytes()),
                              differencingImageText(reader.parentHeldBytes(), reader.parentImageName())}) {
        if (!text.empty()) notices.push_back(std::move(text));
    }
    return notices;
}

std::wstring exportImageNote(readWriteInterface* reader) {
    // Without a reader there is no image to describe, so the note is empty.
    if (reader == nullptr) return std::wstring();
    std::wstring note;
    // The three conditions are independent. Each one that holds adds its sentence, so an image
    // that is both differencing and cut short gets two sentences joined by a space.
    if (reader->parentHeldBytes() > 0) {
        note =
            L"This is a differencing (snapshot) image: what only its parent image holds was written as "
            L"zeros, and the files with such parts are incomplete.";
    }
    if (reader->imageShortfallBytes() > 0) {
        if (!note.empty()) note += L" ";
        note +=
            L"The image file ends early: what lay past its end was written as zeros, and the files with such "
            L"parts are incomplete.";
    }
    if (reader->damagedMapBytes() > 0) {
        if (!note.empty()) note += L" ";
        note +=
            L"The image's block map is damaged: what its damaged entries place was written as zeros, and the "
            L"files with such parts are incomplete.";
    }
    return note;
}

}  // namespace wizard
