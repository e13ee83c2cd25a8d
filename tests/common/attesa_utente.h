#pragma once
// A user at the program while a statement waits for the archive: the program interactive, with the real
// waiting window, and the database layer's pauses taking no time, so that a wait of seconds is counted
// without being slept. All put back at the end.
#include "platform/db/db.h"
#include "platform/forms/archivewait.h"
#include "platform/runtime/interactive.h"

namespace testutil {

struct UtenteInAttesa {
    UtenteInAttesa()
    {
        vb::setInteractive(true);
        vb::showArchiveWaits();
        db::setBusyPause([](int) {});
    }
    ~UtenteInAttesa()
    {
        db::setLockWaitWindow({});
        db::setBusyPause({});
        db::setBusyWait({});
        vb::resetInteractive();
    }
    UtenteInAttesa(const UtenteInAttesa &) = delete;
    UtenteInAttesa &operator=(const UtenteInAttesa &) = delete;
};

}  // namespace testutil
