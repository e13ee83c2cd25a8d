#include "platform/db/journal.h"

#include <QFile>
#include <cstring>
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
    if (rc == SQLITE_OK && sqlite3_db_readonly(db, "main") == 1) {
        // A file this program may only read: the engine takes no write lock on it (a transaction begun
        // there only reads), so a journal beside it is either in use by a writer or one it cannot play.
        sqlite3_close_v2(db);
        return beingWritten(path) ? vb::JournalState::Busy : vb::JournalState::Unopenable;
    }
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

bool beingWritten(const QString &path)
{
    // The engine's own test, through its file layer: that layer shares what this program holds of a
    // file among all its connections, so that opening and closing the file here never lets go of a lock
    // another connection of this program holds on it (the system drops every lock of a process on a
    // file when any of its descriptors of the file is closed).
    sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
    if (!vfs)
        return false;
    const sqlite3_filename name = sqlite3_create_filename(QFile::encodeName(path).constData(), "", "", 0, nullptr);
    auto *file = static_cast<sqlite3_file *>(sqlite3_malloc(vfs->szOsFile));
    int held = 0;
    if (name && file) {
        std::memset(file, 0, size_t(vfs->szOsFile));
        int flags = 0;
        const int rc = vfs->xOpen(vfs, name, file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &flags);
        if (rc == SQLITE_OK && file->pMethods->xCheckReservedLock(file, &held) != SQLITE_OK)
            held = 1;  // a lock that cannot be tested may be held
        if (file->pMethods)
            file->pMethods->xClose(file);
    }
    sqlite3_free(file);
    sqlite3_free_filename(name);
    return held != 0;
}

void registerJournalSettling()
{
    vb::SwapFile::setJournalSettler(&settleJournal);
    vb::SwapFile::setWriterCheck(&beingWritten);
}

}  // namespace db
