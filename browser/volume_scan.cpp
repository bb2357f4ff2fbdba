/*
 * Copies a ScanFeed's volume, reader and sinks into the parser's shared members, overwriting each,
 * null sinks included.
 */
#include "browser/volume_scan.h"

namespace browser {

void feedParser(fscommon::ParserBase& parser, const ScanFeed& feed) {
    parser.volume = feed.volume;
    parser.reader = feed.reader;
    parser.statusControl = feed.status;
    parser.progressWindow = feed.progress;
    parser.messageSink = feed.messages;
    parser.tree = feed.tree;
    parser.pauseGate = feed.pauseGate;
}

}  // namespace browser
