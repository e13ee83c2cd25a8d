#pragma once
// Settling an archive's crash journal before its file is replaced, and telling a journal being written:
// the steps the file swap (vb::SwapFile) takes from this layer, the one that calls the database engine.
#include <QString>

#include "platform/runtime/swapfile.h"

namespace db {

// Opens the archive at path so that the engine plays a journal lying beside it back into it, and
// removes what the engine leaves of a journal that is no longer hot. Clean: no journal is left; Busy:
// another program is writing the archive (its journal is in use), one this program may only read too;
// Unopenable: the journal cannot be played into this file (the file cannot be written, is no archive of
// the engine, or the journal belongs to another kind of file).
vb::JournalState settleJournal(const QString &path);

// Whether a connection of any program (this one too) holds the write lock of the archive at path now:
// a rollback journal beside a name of it is then live, and never to be moved. A file that cannot be
// opened for reading tells nothing (false).
bool beingWritten(const QString &path);

// Gives the file swap this settling step and this check; every program that replaces archives calls it
// at its start.
void registerJournalSettling();

}  // namespace db
