/*
 * One shared state, built on first call; replacing its reader deletes the old one unless
 * unchanged.
 */
#include "core/shared_state.h"

#include "disk/read_write_interface.h"

void PellicorShared::replaceCurrentReader(readWriteInterface* reader) {
    if (currentReader == reader) return;
    delete currentReader;
    currentReader = reader;
}

PellicorShared& sharedState() {
    static PellicorShared state;
    return state;
}
