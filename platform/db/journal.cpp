#include "platform/db/journal.h"

#include <QFile>
#include <sqlite3.h>
#include <sys/stat.h>

namespace db {

namespace {

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// True when the archive's header says it is written through a write-ahead log.
bool inWalMode(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = f.read(20);
    return header.size() == 20 && header.startsWith("SQLite format 3") && header[18] == 2;
}

}  // namespace

vb::JournalState settleJournal(const QString &path)
{
    if (vb::JournalsOf(path).isEmpty())
        return vb::JournalState::Clean;
    if (!exists(path))
        return vb::JournalState::Unopenable;  // a journal without its archive
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        // Taking the write lock first plays a hot journal back; a journal in use by another program
        // keeps the lock from being taken.
        rc = sqlite3_exec(db, "BEGIN EXCLUSIVE; ROLLBACK;", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        return vb::JournalState::Busy;
    if (rc != SQLITE_OK)
        return vb::JournalState::Unopenable;
    // The last connection closed removes the write-ahead log of an archive kept in that mode: one that
    // stays is held by another program. Beside an archive in the other mode it is no log of its own.
    if (exists(path + QStringLiteral("-wal")))
        return inWalMode(path) ? vb::JournalState::Busy : vb::JournalState::Unopenable;
    QFile::remove(path + QStringLiteral("-shm"));
    // The lock was taken, so a rollback journal still there is no longer hot (an emptied one).
    QFile::remove(path + QStringLiteral("-journal"));
    return vb::JournalsOf(path).isEmpty() ? vb::JournalState::Clean : vb::JournalState::Unopenable;
}

void registerJournalSettling()
{
    vb::SwapFile::setJournalSettler(&settleJournal);
}

}  // namespace db
