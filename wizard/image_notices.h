// What the program says about an image whose file does not hold its whole disk: an
// image file cut short (a copy or a download that stopped), a differencing (snapshot)
// image, whose parent holds the blocks it does not, and a damaged map. The volume page says it
// once when it opens the image (the probe's `volumes` on stderr); an export from such
// an image carries a note.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class readWriteInterface;

namespace wizard {

// How much of its disk the image file lacks; empty for a whole file.
std::wstring shortImageText(uint64_t shortfallBytes);

// How much of its disk the image's damaged map entries place where no copy of the
// image file holds it; empty when the map has no such entry.
std::wstring damagedMapText(uint64_t damagedBytes);

// That the image is a differencing (snapshot) image, how much of its disk only its
// parent holds and how the image names the parent (may be empty); empty when the
// image's disk needs nothing of a parent.
std::wstring differencingImageText(uint64_t parentHeldBytes, const std::wstring& parentName);

// The texts above that apply to `reader`'s image, in that order.
std::vector<std::wstring> imageNotices(readWriteInterface& reader);

// The note an export's summary carries when the image lacks part of its disk: what the
// image does not hold was written as zeros, and those files are incomplete. Empty for
// a whole image or no reader.
std::wstring exportImageNote(readWriteInterface* reader);

}  // namespace wizard
