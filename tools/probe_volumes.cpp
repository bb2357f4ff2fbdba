// grenvale-probe volumes: the volume list of an image, one line per record:
// index<TAB>fileSystemName<TAB>sizeMbText<TAB>startSector (UTF-8). Exit 1 when entries of a
// GPT could not be read (the rows of the rest are listed) or its damaged table at the
// disk's start had no sound backup.
#include <cstdio>

#include "platform/text.h"
#include "tools/probe.h"
#include "tools/probe_image.h"
#include "wizard/image_notices.h"

namespace {

int volumesCommand(const std::vector<std::string>& args) {
    probe::Options options(args);
    options.expect("--gpt", 0);
    options.expect("--advanced", 0);
    options.expect("--skip", 0);
    options.expect("--range", 2);
    if (!options.unknownOption().empty()) return probe::badInput("unknown option " + options.unknownOption());
    if (options.positional().size() != 1) return probe::badInput("volumes needs exactly one IMAGE");
    const bool advanced = options.flag("--advanced");
    if (!advanced && (options.flag("--skip") || options.flag("--range"))) {
        return probe::badInput("--skip and --range belong to --advanced");
    }
    long long start = 0, end = 0;
    if (options.flag("--range")) {
        std::vector<std::string> range;
        if (!options.values("--range", 2, range)) return probe::badInput("--range needs START END");
        char* stop = nullptr;
        start = std::strtoll(range[0].c_str(), &stop, 10);
        bool bad = range[0].empty() || *stop != '\0';
        end = std::strtoll(range[1].c_str(), &stop, 10);
        bad = bad || range[1].empty() || *stop != '\0';
        if (bad || start < 0 || end < 0) return probe::badInput("--range needs two sector numbers");
    }

    std::string error;
    readWriteInterface* reader = probe::openImage(options.positional()[0], error);
    if (reader == nullptr) return probe::badInput(error);
    // As the volume page says it when it opens the image.
    for (const std::wstring& notice : wizard::imageNotices(*reader)) {
        std::fprintf(stderr, "grenvale-probe: %s\n", platform::toUtf8(notice).c_str());
    }
    probe::TableNotice notice;
    std::vector<VolumeRecord> volumes = advanced
                                            ? probe::searchVolumes(reader, options.flag("--skip"), start, end)
                                            : probe::listVolumes(reader, options.flag("--gpt"), &notice);
    for (size_t i = 0; i < volumes.size(); ++i) {
        const VolumeRecord& v = volumes[i];
        std::printf("%zu\t%s\t%s\t%lld\n", i, platform::toUtf8(v.fileSystemName).c_str(),
                    platform::toUtf8(v.sizeMbText).c_str(), static_cast<long long>(v.startSector));
    }
    // A damaged table at the disk's start read from its sound backup lists every
    // volume (exit 0); entries that could not be read, or a damaged table with no sound
    // backup, may leave volumes out (exit 1). Each is said.
    for (const std::wstring& text : notice.texts) {
        std::fprintf(stderr, "grenvale-probe: %s\n", platform::toUtf8(text).c_str());
    }
    return notice.complete ? probe::kExitOk : probe::kExitFailed;
}

const bool registered = probe::registerCommand(
    {"volumes",
     "volumes IMAGE [--gpt] [--advanced [--skip] [--range START END]]  list volumes: "
     "index<TAB>fileSystem<TAB>sizeMb<TAB>startSector; the table scan in table order, "
     "--advanced in the order found (the volume page shows the newest on top); an image file shorter than its "
     "own map is named on stderr with how much is missing, a differencing (snapshot) image with how much "
     "of its disk only its parent holds and the parent's name; a damaged GPT at the disk's start is said on "
     "stderr (exit 0 when its backup is sound, 1 when not), GPT entries that could not be read are counted "
     "there (exit 1)",
     volumesCommand});

}  // namespace
