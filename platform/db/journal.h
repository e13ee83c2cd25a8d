#pragma once
// Settling an archive's crash journal before its file is replaced: the step the file swap
// (vb::SwapFile) takes from this layer, the one that calls the database engine.
#include <QString>

#include "platform/runtime/swapfile.h"

namespace db {

// Opens the archive at path so that the engine plays a journal lying beside it back into it, and
// removes what the engine leaves of a journal that is no longer hot. Clean: no journal is left; Busy:
// another program is writing the archive (its journal is in use); Unopenable: the journal cannot be
// played into this file (the file cannot be written, is no archive of the engine, or the journal
// belongs to another kind of file).
vb::JournalState settleJournal(const QString &path);

// Gives the file swap this settling step; every program that replaces archives calls it at its start.
void registerJournalSettling();

}  // namespace db
