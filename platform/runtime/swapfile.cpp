#include "platform/runtime/swapfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime/error.h"
#include "platform/runtime/vb.h"

namespace vb {

QString SystemErrorText(int errnum)
{
    switch (errnum) {
    case EACCES: return QStringLiteral("permesso negato");
    case EPERM: return QStringLiteral("operazione non permessa");
    case EROFS: return QStringLiteral("il disco è in sola lettura");
    case ENOSPC: return QStringLiteral("spazio su disco insufficiente");
    case EDQUOT: return QStringLiteral("spazio su disco insufficiente (quota esaurita)");
    case ENOENT: return QStringLiteral("file o cartella inesistente");
    case ENOTDIR: return QStringLiteral("una parte del percorso non è una cartella");
    case EISDIR: return QStringLiteral("è una cartella");
    case EBUSY: return QStringLiteral("il file è in uso");
    case ETXTBSY: return QStringLiteral("il programma è in esecuzione");
    case EXDEV: return QStringLiteral("il file è su un altro disco");
    case EIO: return QStringLiteral("errore di lettura o scrittura del disco");
    case ENAMETOOLONG: return QStringLiteral("nome troppo lungo");
    case EEXIST: return QStringLiteral("il file esiste già");
    case EMFILE:
    case ENFILE: return QStringLiteral("troppi file aperti");
    default: return QStringLiteral("errore di sistema %1").arg(errnum);
    }
}

namespace {

// The files the database engine keeps beside an archive while it writes it.
const char *const JournalSuffixes[] = {"-journal", "-wal"};

std::function<void(int)> &stepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

void step(int n)
{
    if (const auto &hook = stepHook())
        hook(n);
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The file a swap replaces: false when there is none, or when it is a link that the swap replaces
// itself (the new file then keeps its own permissions).
bool statTarget(const QString &target, bool nameItself, struct stat &st)
{
    const QByteArray path = QFile::encodeName(target);
    if (!nameItself)
        return ::stat(path.constData(), &st) == 0;
    return ::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode);
}

[[noreturn]] void raiseReplace(const QString &target, int errnum)
{
    throw VbError(QStringLiteral("Errore di accesso al percorso/file: impossibile scrivere '%1' (%2)")
                      .arg(QDir::toNativeSeparators(target), SystemErrorText(errnum)),
                  ErrPathFileAccess);
}

QString lockPathOf(const QString &work)
{
    return work + QStringLiteral("-lock");
}

// Takes the lock of a work file: the descriptor holding it, -1 when another running copy holds it
// (errno EWOULDBLOCK) or the lock file cannot be made.
int takeLock(const QString &work)
{
    return TryLock(lockPathOf(work), true);
}

void removeWork(const QString &work)
{
    QFile::remove(work);
    for (const char *suffix : JournalSuffixes)
        QFile::remove(work + QLatin1String(suffix));
    QFile::remove(work + QStringLiteral("-shm"));
}

enum class Settled { Clean, Busy, Unopenable };

// True when the archive's header says it is written through a write-ahead log.
bool inWalMode(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = f.read(20);
    return header.size() == 20 && header.startsWith("SQLite format 3") && header[18] == 2;
}

// Opens an archive that has a journal beside it, so that the engine rolls the journal back into it, and
// removes what the engine leaves of a journal that is no longer hot.
Settled settleJournal(const QString &path)
{
    if (JournalsOf(path).isEmpty())
        return Settled::Clean;
    if (!exists(path))
        return Settled::Unopenable;  // a journal without its archive
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        // Taking the write lock first plays a hot journal back; a journal in use by another program
        // keeps the lock from being taken.
        rc = sqlite3_exec(db, "BEGIN EXCLUSIVE; ROLLBACK;", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        return Settled::Busy;
    if (rc != SQLITE_OK)
        return Settled::Unopenable;
    // The last connection closed removes the write-ahead log of an archive kept in that mode: one that
    // stays is held by another program. Beside an archive in the other mode it is no log of its own.
    if (exists(path + QStringLiteral("-wal")))
        return inWalMode(path) ? Settled::Busy : Settled::Unopenable;
    QFile::remove(path + QStringLiteral("-shm"));
    // The lock was taken, so a rollback journal still there is no longer hot (an emptied one).
    QFile::remove(path + QStringLiteral("-journal"));
    return JournalsOf(path).isEmpty() ? Settled::Clean : Settled::Unopenable;
}

// A free name beside path for keeping an old archive: "X (vecchio).mdb", "X (vecchio 2).mdb", ...
QString asideName(const QString &path)
{
    const QFileInfo info(path);
    const QString base = info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int k = 1;; ++k) {
        const QString mark = k == 1 ? QStringLiteral(" (vecchio)") : QStringLiteral(" (vecchio %1)").arg(k);
        const QString candidate = info.absolutePath() + QLatin1Char('/') + base + mark + ext;
        bool taken = exists(candidate);
        for (const char *suffix : JournalSuffixes)
            taken = taken || exists(candidate + QLatin1String(suffix));
        if (!taken)
            return candidate;
    }
}

// A swap killed after it took the old archive's journal away and before its rename leaves the old
// archive under its own name without the journal, the journal only beside a name aside (a second name
// of the same file). Puts the journal back beside the archive and drops the names aside, as they were
// before the swap began: the engine then restores the archive when it is next opened.
void restoreInterruptedAside(const QString &target)
{
    struct stat t {};
    if (::stat(QFile::encodeName(target).constData(), &t) != 0 || !JournalsOf(target).isEmpty())
        return;
    const QFileInfo info(target);
    const QString base = info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int k = 1; k <= 1000; ++k) {
        const QString mark = k == 1 ? QStringLiteral(" (vecchio)") : QStringLiteral(" (vecchio %1)").arg(k);
        const QString aside = info.absolutePath() + QLatin1Char('/') + base + mark + ext;
        struct stat a {};
        if (::stat(QFile::encodeName(aside).constData(), &a) != 0 || a.st_dev != t.st_dev || a.st_ino != t.st_ino
            || JournalsOf(aside).isEmpty())
            continue;
        for (const char *suffix : JournalSuffixes) {
            const QString journal = aside + QLatin1String(suffix);
            if (exists(journal)
                && ::link(QFile::encodeName(journal).constData(), QFile::encodeName(target + QLatin1String(suffix)).constData()) != 0)
                return;  // the names aside stay: the old archive is whole there
        }
        SyncFolder(info.absolutePath());
        for (const char *suffix : JournalSuffixes)
            QFile::remove(aside + QLatin1String(suffix));
        QFile::remove(aside);
        SyncFolder(info.absolutePath());
        return;
    }
}

// Keeps the old file and its journals under a new name, each pair still together, and takes the
// journals away from the target's name. Links first: until the journals leave the target's name both
// names hold the whole old archive.
QString setOldAside(const QString &target)
{
    const QString aside = asideName(target);
    QStringList made;
    const auto undo = [&](int err) {
        for (const QString &p : made)
            QFile::remove(p);
        raiseReplace(target, err);
    };
    QStringList names{QString()};
    for (const char *suffix : JournalSuffixes)
        names << QString::fromLatin1(suffix);
    for (const QString &suffix : names) {
        const QString from = target + suffix;
        if (!exists(from))
            continue;
        const QString to = aside + suffix;
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            undo(errno);
        made << to;
    }
    SyncFolder(QFileInfo(target).absolutePath());
    step(2);
    for (const char *suffix : JournalSuffixes) {
        const QString journal = target + QLatin1String(suffix);
        if (exists(journal) && ::unlink(QFile::encodeName(journal).constData()) != 0)
            raiseReplace(target, errno);  // the old archive is kept whole in both places
    }
    QFile::remove(target + QStringLiteral("-shm"));
    return exists(aside) ? aside : made.value(0);
}

}  // namespace

QStringList JournalsOf(const QString &path)
{
    QStringList found;
    for (const char *suffix : JournalSuffixes)
        if (const QString journal = path + QLatin1String(suffix); exists(journal))
            found << journal;
    return found;
}

int TryLock(const QString &path, bool makeFile)
{
    const int flags = makeFile ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool SyncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void SyncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString SwapFile::workPathFor(const QString &target, const QString &tag)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + tag;
}

QStringList SwapFile::removeLeftovers(const QString &folder)
{
    QStringList removed;
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return removed;
    const QStringList names = dir.entryList({QStringLiteral(".*.nuovo"), QStringLiteral(".*.nuovo-journal"),
                                             QStringLiteral(".*.nuovo-wal"), QStringLiteral(".*.nuovo-shm"),
                                             QStringLiteral(".*.nuovo-lock")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    // Each work file with its journals and lock, left alone while a running copy holds the lock.
    QStringList works;
    for (const QString &name : names)
        works << dir.filePath(name.left(name.lastIndexOf(QStringLiteral(".nuovo")) + 6));
    works.removeDuplicates();
    for (const QString &work : works)
        removed << removeLeftoverWork(work);
    return removed;
}

QStringList SwapFile::removeLeftoverWork(const QString &work)
{
    QStringList removed;
    const int lock = takeLock(work);
    if (lock < 0 && errno == EWOULDBLOCK)
        return removed;
    const QFileInfo info(work);
    const QString name = info.fileName();
    if (exists(work) && name.startsWith(QLatin1Char('.')) && name.endsWith(QStringLiteral(".nuovo")))
        restoreInterruptedAside(info.absolutePath() + QLatin1Char('/') + name.mid(1, name.size() - 7));
    for (const QString &path : {work, work + QStringLiteral("-journal"), work + QStringLiteral("-wal"),
                                work + QStringLiteral("-shm")})
        if (QFile::remove(path))
            removed << path;
    QFile::remove(lockPathOf(work));
    if (lock >= 0)
        ::close(lock);
    return removed;
}

void SwapFile::setStepHookForTests(std::function<void(int)> hook)
{
    stepHook() = std::move(hook);
}

namespace {
// A link is kept: the file it names is the one replaced.
QString linkedFile(const QString &target)
{
    const QFileInfo info(target);
    if (!info.isSymLink())
        return info.absoluteFilePath();
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(info.symLinkTarget()).absoluteFilePath() : canonical;
}
}  // namespace

SwapFile::SwapFile(const QString &target, const QString &tag)
    : m_target(linkedFile(target)), m_work(workPathFor(m_target, tag))
{
    if (!QFileInfo(m_target).absoluteDir().exists())
        Raise(ErrPathNotFound);
    // Another copy of the program building the same file holds its lock: its work is not ours to remove.
    m_lock = takeLock(m_work);
    if (m_lock < 0 && errno == EWOULDBLOCK)
        raiseReplace(m_target, EBUSY);
    reserve();
}

SwapFile::SwapFile(const QString &target, SwapBatch &batch, const QString &tag)
    : m_target(QFileInfo(target).absoluteFilePath()), m_work(workPathFor(m_target, tag)), m_batch(&batch), m_nameItself(true)
{
    if (!QFileInfo(m_target).absoluteDir().exists())
        Raise(ErrPathNotFound);
    if (!batch.join(lockPathOf(m_work), m_lock))
        raiseReplace(m_target, EBUSY);
    if (m_lock >= 0)
        m_batch = nullptr;  // a lock of its own
    reserve();
}

void SwapFile::reserve()
{
    if (exists(m_work))
        restoreInterruptedAside(m_target);
    removeWork(m_work);
}

SwapBatch::~SwapBatch()
{
    for (const QString &name : std::as_const(m_names))
        QFile::remove(name);
    for (const int fd : m_fds)
        ::close(fd);
}

bool SwapBatch::join(const QString &lockPath, int &own)
{
    own = -1;
    const QByteArray name = QFile::encodeName(lockPath);
    // A work file's lock becomes one of the batch's: the first, and another whenever the lock's file has
    // as many names as the disk allows.
    const auto anchor = [&] {
        const int fd = TryLock(lockPath, true);
        if (fd < 0)
            return errno != EWOULDBLOCK;  // a disk that cannot lock: nobody is kept out
        m_fds.push_back(fd);
        m_names << lockPath;
        return true;
    };
    if (m_fds.empty())
        return anchor();
    struct stat there {};
    if (::lstat(name.constData(), &there) == 0) {
        for (const int fd : m_fds) {
            struct stat mine {};
            if (::fstat(fd, &mine) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino)
                return true;  // already a name of the batch's lock
        }
        // A lock a running copy holds is not ours to take; one left by a killed run holds nothing.
        const int left = TryLock(lockPath, false);
        if (left < 0 && errno == EWOULDBLOCK)
            return false;
        ::unlink(name.constData());
        if (left >= 0)
            ::close(left);
    }
    if (::link(QFile::encodeName(m_names.last()).constData(), name.constData()) == 0)
        return true;
    if (errno == EEXIST)
        return false;  // made meanwhile by another copy building the same file
    if (errno == EMLINK)
        return anchor();
    own = TryLock(lockPath, true);
    return own >= 0 || errno != EWOULDBLOCK;
}

SwapFile::~SwapFile()
{
    if (!m_done)
        removeWork(m_work);
    release();
}

void SwapFile::release()
{
    if (m_batch) {
        // The names of the batch's own locks stay until the batch ends.
        if (!m_batch->m_names.contains(lockPathOf(m_work)))
            QFile::remove(lockPathOf(m_work));
        m_batch = nullptr;
    }
    if (m_lock < 0)
        return;
    QFile::remove(lockPathOf(m_work));
    ::close(m_lock);
    m_lock = -1;
}

void SwapFile::discard()
{
    m_done = true;
    removeWork(m_work);
    release();
}

void SwapFile::takeTargetMode() const
{
    struct stat old {};
    if (!statTarget(m_target, m_nameItself, old))
        return;  // a new file keeps its own
    if (::chmod(QFile::encodeName(m_work).constData(), old.st_mode & 07777) != 0)
        raiseReplace(m_target, errno);
}

bool SyncFileSystem(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
#ifdef Q_OS_LINUX
    const bool ok = ::syncfs(fd) == 0;
#else
    ::sync();
    const bool ok = true;
#endif
    ::close(fd);
    return ok;
}

void SwapFile::commit(bool flushed)
{
    // The new file itself is whole: a journal its own writer left is played back or refused.
    if (settleJournal(m_work) != Settled::Clean)
        raiseReplace(m_target, EIO);
    const QByteArray work = QFile::encodeName(m_work);
    const QByteArray target = QFile::encodeName(m_target);
    const int fd = ::open(work.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseReplace(m_target, errno);
    if (!flushed && ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        raiseReplace(m_target, err);
    }
    // The replaced file's permissions, and the run bits the new content was given as well.
    struct stat old {};
    struct stat nuovo {};
    if (statTarget(m_target, m_nameItself, old) && ::fstat(fd, &nuovo) == 0
        && ::fchmod(fd, (old.st_mode & 07777) | (nuovo.st_mode & 0111)) != 0) {
        const int err = errno;
        ::close(fd);
        raiseReplace(m_target, err);
    }
    ::close(fd);
    step(1);

    // The old archive's journal must not outlive it beside the new file. A link replaced itself is
    // never opened: the file it names is no business of this swap.
    switch (m_nameItself && isLink(m_target) && !JournalsOf(m_target).isEmpty() ? Settled::Unopenable : settleJournal(m_target)) {
    case Settled::Clean:
        step(2);
        break;
    case Settled::Busy:
        raiseReplace(m_target, EBUSY);
    case Settled::Unopenable:
        m_aside = setOldAside(m_target);
        break;
    }
    step(3);

    if (::rename(work.constData(), target.constData()) != 0)
        raiseReplace(m_target, errno);
    m_done = true;
    removeWork(m_work);
    release();
    if (!flushed)
        SyncFolder(QFileInfo(m_target).absolutePath());
    step(4);
}

}  // namespace vb
