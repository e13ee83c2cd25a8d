#include "platform/runtime/swapfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/vb.h"

namespace vb {

QString SystemErrorText(int errnum)
{
    switch (errnum) {
    case EACCES: return QStringLiteral("permesso negato");
    case EPERM: return QStringLiteral("operazione non permessa");
    case EROFS: return QStringLiteral("il disco è in sola lettura");
    case ENOSPC: return QStringLiteral("spazio su disco insufficiente");
    case EFBIG: return QStringLiteral("il file supera la dimensione massima ammessa");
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

// A second name of a file (fails with EPERM or the like on a disk that has no links).
int secondName(const QByteArray &from, const QByteArray &to)
{
    return ::link(from.constData(), to.constData());
}

// A name a clean-up found holding something else than a regular file (a link, a folder, a pipe): it is
// left as it is and named in the program's log.
void logLeft(const QString &path)
{
    qWarning("%s", qUtf8Printable(QStringLiteral("Lasciato com'è (non è un file regolare): %1").arg(QDir::toNativeSeparators(path))));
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

// A swap does not go through a name of its own that holds something else than a regular file (a link,
// a folder, a pipe someone put there): it is left as it is, and the user told.
[[noreturn]] void raiseNotPlain(const QString &target, const QString &name)
{
    logLeft(name);
    throw VbError(QStringLiteral("Errore di accesso al percorso/file: impossibile scrivere '%1' ('%2' non è un file regolare)")
                      .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(name)),
                  ErrPathFileAccess);
}

// The first of the names that holds something else than a regular file; empty when none does.
QString notPlain(const QStringList &names)
{
    for (const QString &name : names) {
        struct stat st {};
        if (::lstat(QFile::encodeName(name).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return name;
    }
    return QString();
}

// On a disk without links the "-lock" of a batch's work file cannot be a second name of the batch's
// lock: it is a small file naming that lock instead, and whoever tries the work file's lock tries the
// lock it names as well. It names the batch's run too (a line the batch wrote into its lock): a later
// run that takes the same lock again (the same first entry) is another run, and the marks a killed run
// left are then known for what they are.
const QByteArray kBatchMark = "NUVE lotto\n";

// True when the lock file open at fd names a batch's lock that a running copy (this one too) holds, for
// the run the mark names (a mark without a run: whichever run holds the lock).
bool namesHeldBatchLock(int fd)
{
    char text[4200];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    if (n <= kBatchMark.size() || n == ssize_t(sizeof text))
        return false;
    const QByteArray content(text, n);
    if (!content.startsWith(kBatchMark) || !content.endsWith('\n'))
        return false;
    QByteArray path = content.mid(kBatchMark.size(), content.size() - kBatchMark.size() - 1);
    QByteArray run;
    if (const qsizetype cut = path.indexOf('\n'); cut >= 0) {
        run = path.mid(cut + 1) + '\n';
        path.truncate(cut);
        if (run.size() == 1)
            return false;
    }
    if (!path.startsWith('/') || path.contains('\n') || path.contains('\0') || !path.endsWith("-lock") || run.count('\n') > 1)
        return false;
    // A plain file only: never through a link, never a pipe or a device.
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int batch = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (batch < 0)
        return false;
    bool held = ::fstat(batch, &st) == 0 && S_ISREG(st.st_mode) && ::flock(batch, LOCK_EX | LOCK_NB) != 0
                && errno == EWOULDBLOCK;
    if (held && !run.isEmpty()) {
        char there[200];
        const ssize_t m = ::pread(batch, there, sizeof there, 0);
        held = m == run.size() && std::memcmp(there, run.constData(), size_t(m)) == 0;
    }
    ::close(batch);
    return held;
}

// Writes the name of a batch's run into its first lock (held at fd): answers the name when the lock
// holds it, empty when it could not be written (the marks then name no run, as before).
QByteArray writeRunName(int fd)
{
    const QByteArray run = "NUVE corsa " + QByteArray::number(::getpid()) + ' '
                           + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QByteArray line = run + '\n';
    char there[200];
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.constData(), size_t(line.size()), 0) != line.size()
        || ::pread(fd, there, sizeof there, 0) != line.size() || std::memcmp(there, line.constData(), size_t(line.size())) != 0)
        return QByteArray();
    return run;
}

// Takes a work file's lock at lockPath: the descriptor holding it, -1 when another running copy holds
// it, itself or through a mark naming that copy's batch and run (errno EWOULDBLOCK), or when the lock
// file cannot be made.
int takeLockAt(const QString &lockPath)
{
    const int fd = TryLock(lockPath, true);
    if (fd >= 0 && namesHeldBatchLock(fd)) {
        ::close(fd);
        errno = EWOULDBLOCK;
        return -1;
    }
    return fd;
}

// Takes the lock of a work file (takeLockAt its "-lock").
int takeLock(const QString &work)
{
    return takeLockAt(lockPathOf(work));
}

// Makes a work file's lock name the batch's lock (a disk without links); false when another running
// copy made that lock meanwhile.
bool markLock(const QString &lockPath, const QString &batchLock, const QByteArray &run)
{
    const QByteArray name = QFile::encodeName(lockPath);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno != EEXIST;  // a folder where no lock can be made keeps nobody out
    // Held while its text is written, so that nobody takes it meanwhile for the lock of nothing.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    const QByteArray text = kBatchMark + QFile::encodeName(batchLock) + '\n' + (run.isEmpty() ? QByteArray() : run + '\n');
    if (::write(fd, text.constData(), size_t(text.size())) != text.size()) {
        // Its text not written (a full disk), it keeps nobody out, as on a disk that cannot lock.
        ::close(fd);
        return true;
    }
    struct stat mine {};
    struct stat there {};
    const bool ours = ::fstat(fd, &mine) == 0 && ::lstat(name.constData(), &there) == 0 && mine.st_dev == there.st_dev
                      && mine.st_ino == there.st_ino;
    ::close(fd);
    return ours;
}

// The names of a work file, of what the engine keeps beside it while writing it, and of the record of
// the name aside its swap makes (asideRecordOf).
QStringList workNames(const QString &work)
{
    return {work, work + QStringLiteral("-journal"), work + QStringLiteral("-wal"), work + QStringLiteral("-shm"),
            work + QStringLiteral("-vecchio")};
}

void removeWork(const QString &work)
{
    for (const QString &name : workNames(work))
        QFile::remove(name);
}

// Removes a leftover name when it holds a regular file (answered in `removed`); anything else there is
// left and logged. False when something stays under the name.
bool removePlain(const QString &path, QStringList &removed)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    if (!S_ISREG(st.st_mode)) {
        logLeft(path);
        return false;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return false;
    removed << path;
    return true;
}

JournalSettler &journalSettler()
{
    static JournalSettler settler;
    return settler;
}

// Settles the journal lying beside path, if any, through the database layer's step.
JournalState settleJournal(const QString &path)
{
    if (JournalsOf(path).isEmpty())
        return JournalState::Clean;
    if (!exists(path))
        return JournalState::Unopenable;  // a journal without its archive
    if (const JournalSettler &settler = journalSettler())
        return settler(path);
    return JournalState::Unopenable;
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Moves a journal back beside its file, never over a journal that is there meanwhile (a writer that
// opened the file while its journal was aside has made one of its own): 0, or the errno (EEXIST then).
int moveNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = encoded(from), b = encoded(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A disk that cannot rename that way: a second name, then the first goes; where it has no links
    // either, a look first, then the rename.
    if (::link(a.constData(), b.constData()) == 0)
        return ::unlink(a.constData()) == 0 ? 0 : errno;
    if (errno == EEXIST)
        return EEXIST;
    struct stat there {};
    if (::lstat(b.constData(), &there) == 0)
        return EEXIST;
    return ::rename(a.constData(), b.constData()) == 0 ? 0 : errno;
}

// The name aside of the k-th old file kept beside path: "X (vecchio).mdb" (k = 1), "X (vecchio 2).mdb", ...
QString asideName(const QString &path, int k)
{
    const QFileInfo info(path);
    const QString base = info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString mark = k <= 1 ? QStringLiteral(" (vecchio)") : QStringLiteral(" (vecchio %1)").arg(k);
    return info.absolutePath() + QLatin1Char('/') + base + mark + ext;
}

// A name aside as many as a folder can sensibly hold; the search for a free one or a leftover stops there.
constexpr int kMostAside = 1000;

// A free name beside path for keeping an old archive: the first name aside that neither a file nor a
// journal holds.
QString freeAsideName(const QString &path)
{
    for (int k = 1;; ++k) {
        const QString candidate = asideName(path, k);
        bool taken = exists(candidate);
        for (const char *suffix : JournalSuffixes)
            taken = taken || exists(candidate + QLatin1String(suffix));
        if (!taken || k >= kMostAside)
            return candidate;
    }
}

// The same file on disk (a second name of it), not a link to it.
bool sameFile(const QString &a, const struct stat &b)
{
    struct stat st {};
    return ::lstat(encoded(a).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == b.st_dev
        && st.st_ino == b.st_ino;
}

// The archive whose name aside path is ("X.mdb" for "X (vecchio 2).mdb"); empty when path has no such name.
QString archiveAsideOf(const QString &path)
{
    static const QRegularExpression mark(QStringLiteral("^(.+) \\(vecchio(?: ([0-9]+))?\\)$"));
    const QFileInfo info(path);
    const QRegularExpressionMatch m = mark.match(info.completeBaseName());
    if (!m.hasMatch())
        return QString();
    const QString target = info.absolutePath() + QLatin1Char('/') + m.captured(1)
        + (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
    const int k = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
    return k >= 1 && k <= kMostAside && asideName(target, k) == info.absoluteFilePath() ? target : QString();
}

// The file a swap of target replaces: a link is kept, and the file it names is the one replaced.
QString linkedFile(const QString &target)
{
    const QFileInfo info(target);
    if (!info.isSymLink())
        return info.absoluteFilePath();
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(info.symLinkTarget()).absoluteFilePath() : canonical;
}

// Where a swap writes down the name aside it is about to make, beside its work file: the name's last
// part and a line end.
QString asideRecordOf(const QString &work)
{
    return work + QStringLiteral("-vecchio");
}

// Writes the record of the name aside (made to last on disk); false (errno) when it cannot be written.
// Never through a name someone else put there.
bool writeAsideRecord(const QString &work, const QString &aside)
{
    const QByteArray name = encoded(asideRecordOf(work));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray text = encoded(QFileInfo(aside).fileName()) + '\n';
    errno = ENOSPC;  // what a short write means
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(name.constData());
        errno = err;
    }
    return ok;
}

// The name aside of target that the swap working in `work` wrote down before making it; empty when
// there is no such record (a regular file holding one name aside of target).
QString recordedAside(const QString &target, const QString &work)
{
    const int fd = ::open(encoded(asideRecordOf(work)).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    char text[1024];
    struct stat st {};
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text, sizeof text) : -1;
    ::close(fd);
    if (n < 2 || n == ssize_t(sizeof text) || text[n - 1] != '\n')
        return QString();
    const QString last = QFile::decodeName(QByteArray(text, n - 1));
    if (last.contains(QLatin1Char('/')) || last.contains(QChar(0)))
        return QString();
    const QString aside = QFileInfo(target).absolutePath() + QLatin1Char('/') + last;
    return archiveAsideOf(aside) == QDir::cleanPath(target) ? aside : QString();
}

// The database layer's check of a writer (setWriterCheck).
WriterCheck &writerCheck()
{
    static WriterCheck check;
    return check;
}

// True when a connection of any program (this one too) is writing the file at path, so that a rollback
// journal beside a name of it may be live (the database layer's check; without one, no writer is known).
bool beingWritten(const QString &path)
{
    const WriterCheck &check = writerCheck();
    return check && check(path);
}

// What a swap killed while it kept the old archive aside leaves, put right before anything opens the
// archive again. The swap makes a name aside only while a journal stands beside the target (or, once
// moved, beside the name aside), and writes that name down beside its work file before it makes it. A
// name aside so written down that is still a second name of the target's own file was never followed by
// the rename over the target (after the rename the target is another file):
//  - its journal already moved beside the name aside, none beside the target: the journal moves back
//    (one rename each), so that the engine restores the old archive under its own name when it is next
//    opened, and the name aside goes; unless a connection is writing the file now (its journal beside
//    the name aside is live, and no journal is ever moved under a writer): then nothing is touched, and
//    the answer is false, so that the work file and its record stay for a later recovery;
//  - the journal still beside the target: the name aside goes.
// Every other second name of the archive is the user's, and stays with whatever lies beside it: with
// no record, with no journal, or under another name aside. A name aside and its journal give no sign of
// whose they are (the user's own link with a journal of a save through it, killed or running now, looks
// the same as one of the swap's), so no journal beside a name aside that the record does not name is
// ever moved. One fact no user's name gives: a journal beside the name aside that is a second name of
// the target's own journal (the engine makes every journal anew), as an earlier version of the swap
// linked both; played a second time into the same file it would undo later writes, so that name aside
// goes with its journal. For a journal kept without its archive, a second name of the target's journal
// goes. A name aside holding another file, or a journal that is not the target's, is left as it is.
bool restoreInterruptedAside(const QString &target, const QString &work)
{
    const QString folder = QFileInfo(target).absolutePath();
    struct stat t {};
    const bool archivio = ::lstat(encoded(target).constData(), &t) == 0 && S_ISREG(t.st_mode);
    bool changed = false;
    bool finished = true;
    if (!archivio && JournalsOf(target).isEmpty())
        return true;  // nothing of the target's own is there to have a second name
    const QString recorded = archivio ? recordedAside(target, work) : QString();
    // True when every journal beside the name aside is a second name of the target's own journal.
    const auto journalsLinked = [&](const QString &aside) {
        return std::all_of(std::begin(JournalSuffixes), std::end(JournalSuffixes), [&](const char *suffix) {
            struct stat j {};
            const QString there = aside + QLatin1String(suffix);
            if (!exists(there))
                return true;
            const QString here = target + QLatin1String(suffix);
            return ::lstat(encoded(here).constData(), &j) == 0 && S_ISREG(j.st_mode) && sameFile(there, j);
        });
    };
    for (int k = 1; k <= kMostAside; ++k) {
        const QString aside = asideName(target, k);
        if (!archivio) {
            for (const char *suffix : JournalSuffixes) {
                struct stat j {};
                const QString journal = target + QLatin1String(suffix);
                if (::lstat(encoded(journal).constData(), &j) == 0 && S_ISREG(j.st_mode)
                    && sameFile(aside + QLatin1String(suffix), j))
                    changed |= ::unlink(encoded(aside + QLatin1String(suffix)).constData()) == 0;
            }
            continue;
        }
        if (!sameFile(aside, t))
            continue;
        const bool journalHere = !JournalsOf(target).isEmpty();
        const bool journalThere = !JournalsOf(aside).isEmpty();
        const bool swaps = aside == recorded && (journalHere || journalThere);
        const bool linked = journalHere && journalThere && journalsLinked(aside);
        if (!swaps && !linked)
            continue;  // a second name the user gave the archive
        if (!journalHere && beingWritten(aside)) {
            finished = false;  // a journal that may be live is not moved: a later recovery finishes it
            continue;
        }
        bool whole = true;  // every journal of the name aside dealt with
        for (const char *suffix : JournalSuffixes) {
            const QString there = aside + QLatin1String(suffix);
            const QString here = target + QLatin1String(suffix);
            struct stat a {};
            if (::lstat(encoded(there).constData(), &a) != 0)
                continue;
            if (!S_ISREG(a.st_mode)) {
                logLeft(there);  // none of the swap's: the name aside stays with it
                whole = false;
                continue;
            }
            if (!journalHere) {
                whole = whole && moveNoReplace(there, here) == 0;
                continue;
            }
            struct stat j {};
            if (::lstat(encoded(here).constData(), &j) == 0 && S_ISREG(j.st_mode) && sameFile(there, j))
                whole = whole && ::unlink(encoded(there).constData()) == 0;
            else
                whole = false;  // a journal of another file: the name aside stays with it
        }
        changed = true;
        if (whole)
            ::unlink(encoded(aside).constData());
    }
    // The best that can be done: what was put right stays put right while the system runs, and the
    // next open or start finds the rest again.
    if (changed)
        (void)SyncFolder(folder);
    return finished;
}

// What a swap kept aside of the old archive (setOldAside), until its rename over the target.
struct KeptAside {
    QString name;           // the name aside; empty while nothing is aside
    bool archivio = false;  // the old file got the name aside (else only its journals went there)
    QStringList moved;      // the journals' suffixes moved beside the name aside, in order
};

// Keeps the old file and its journals under a free name aside and takes the journals away from the
// target's name. The name aside is written down beside the work file, then the old file is linked
// there; each journal then moves there in one rename, so that at every moment the journal lies beside
// one name of the old file only (and beside the one whose file it restores). Answers 0, or the errno
// of the step that failed; `kept` holds what is aside so far, for putBack.
int setOldAside(const QString &target, const QString &work, KeptAside &kept)
{
    const QString aside = freeAsideName(target);
    const QString folder = QFileInfo(target).absolutePath();
    const bool archivio = exists(target);
    if (archivio) {
        if (!writeAsideRecord(work, aside))
            return errno;
        if (secondName(encoded(target), encoded(aside)) != 0) {
            const int err = errno;
            ::unlink(encoded(asideRecordOf(work)).constData());
            return err;
        }
    }
    kept = KeptAside{aside, archivio, {}};
    if (!SyncFolder(folder))
        return errno;
    step(2);
    for (const char *suffix : JournalSuffixes) {
        const QString journal = target + QLatin1String(suffix);
        if (!exists(journal))
            continue;
        if (::rename(encoded(journal).constData(), encoded(aside + QLatin1String(suffix)).constData()) != 0)
            return errno;
        kept.moved << QString::fromLatin1(suffix);
    }
    QFile::remove(target + QStringLiteral("-shm"));
    if (!SyncFolder(folder))
        return errno;
    return 0;
}

// Puts back what setOldAside kept aside: each journal beside the target again, then the name aside and
// its record gone, as before the swap. False (errno) when a journal cannot go back: the name aside and
// its record then stay with it, for the recovery to finish.
bool putBack(const QString &target, const QString &work, const KeptAside &kept)
{
    if (kept.name.isEmpty())
        return true;
    const QString folder = QFileInfo(target).absolutePath();
    for (const QString &suffix : kept.moved) {
        if (const int err = moveNoReplace(kept.name + suffix, target + suffix); err != 0) {
            (void)SyncFolder(folder);
            errno = err;
            return false;
        }
    }
    if (kept.archivio) {
        ::unlink(encoded(kept.name).constData());
        ::unlink(encoded(asideRecordOf(work)).constData());
    }
    (void)SyncFolder(folder);
    return true;
}

// The work file's mode until the swap: the target's for the others, reading and writing for its
// owner; none (a new file's own) when there is no target.
std::optional<mode_t> workMode(const QString &target, bool nameItself)
{
    struct stat st {};
    if (!statTarget(target, nameItself, st))
        return std::nullopt;
    return mode_t((st.st_mode & 0777) | S_IRUSR | S_IWUSR);
}

// The notes of the replacements under way: in the settings store, one key per target (a digest of its
// path) holding the target's path.
const QString kNoteApp = QStringLiteral("NUVE");
const QString kNoteSection = QStringLiteral("Sostituzioni in corso");
// Longer than any path the system takes: such a note is none of the program's.
constexpr qsizetype kLongestNote = 4096;

QString noteKey(const QString &target)
{
    return QString::fromLatin1(QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// A note the program could have written: its own key over an absolute, clean path of a file.
bool validNote(const QString &key, const QString &target)
{
    if (target.isEmpty() || target.size() > kLongestNote || target.contains(QChar(0)) || !QDir::isAbsolutePath(target)
        || QDir::cleanPath(target) != target || target.endsWith(QLatin1Char('/')))
        return false;
    const QString name = QFileInfo(target).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return key == noteKey(target);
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
    // A lock file is never made or opened through a link, nor is anything else taken for one.
    const int flags = makeFile ? O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
    struct stat there {};
    if (makeFile && ::lstat(QFile::encodeName(path).constData(), &there) == 0 && !S_ISREG(there.st_mode)) {
        errno = ELOOP;  // a folder, a link, a pipe: no lock of this program, never opened
        return -1;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (makeFile && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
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

bool SyncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A disk that cannot flush a folder apart (some network shares) keeps its entries its own way.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOTSUP;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

QString SwapFile::workPathFor(const QString &target, const QString &tag)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + tag;
}

namespace {

// A second name of path's file, or of the file of a journal beside it, may be there (one a swap that
// was stopped linked aside).
bool mayHaveSecondNames(const QString &path)
{
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) == 0)
        return S_ISREG(st.st_mode) && st.st_nlink > 1;
    for (const char *suffix : JournalSuffixes)
        if (::lstat(encoded(path + QLatin1String(suffix)).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
            return true;
    return false;
}

// Removes a work file left by a killed run, with its journals, and puts back what its swap had set aside
// of the old archive; the caller holds the work file's lock. What cannot be put back yet (a journal
// being written) keeps the work file and its record, so that a later recovery finishes it.
QStringList clearWork(const QString &work)
{
    QStringList removed;
    const QFileInfo info(work);
    const QString name = info.fileName();
    struct stat st {};
    if (::lstat(encoded(work).constData(), &st) == 0 && S_ISREG(st.st_mode) && name.startsWith(QLatin1Char('.'))
        && name.endsWith(QStringLiteral(".nuovo"))
        && !restoreInterruptedAside(info.absolutePath() + QLatin1Char('/') + name.mid(1, name.size() - 7), work))
        return removed;
    for (const QString &path : workNames(work))
        removePlain(path, removed);
    return removed;
}

enum class Leftovers {
    None,     // nothing of a replacement of the target is there
    Cleared,  // what a killed run left is gone (or left in the log: not a regular file)
    Held,     // a running copy holds the replacement: nothing was touched
    Unknown,  // its folder cannot be seen (a disk that is away), or a file of it could not be removed
};

enum class Presence { Gone, There, Unknown };

// Whether something is under any of the names of one folder: Gone only when the folder is seen and
// each name is known missing; a folder that cannot be reached (a removable disk away, a folder that
// may not be searched) tells nothing.
Presence presenceOf(const QStringList &names)
{
    bool unknown = false;
    for (const QString &name : names) {
        struct stat st {};
        if (::lstat(encoded(name).constData(), &st) == 0)
            return Presence::There;
        unknown = unknown || errno != ENOENT;
    }
    struct stat folder {};
    if (unknown || names.isEmpty() || ::stat(encoded(QFileInfo(names.first()).absolutePath()).constData(), &folder) != 0
        || !S_ISDIR(folder.st_mode))
        return Presence::Unknown;
    return Presence::Gone;
}

// What a killed replacement of target left, by the names the replacement gives its files: the work
// file and its journals, the work file of the model copied into it, their locks, and the names aside
// of the target's own file. Nothing is touched (no lock is even made) when none of it is there, or when
// what is there cannot be seen.
Leftovers clearLeftoversOf(const QString &target, QStringList &removed)
{
    const QString work = SwapFile::workPathFor(target);
    const QString model = SwapFile::workPathFor(work);
    QStringList names = workNames(work) + workNames(model);
    names << lockPathOf(work) << lockPathOf(model);
    switch (presenceOf(names)) {
    case Presence::Gone:
        return Leftovers::None;
    case Presence::Unknown:
        return Leftovers::Unknown;
    case Presence::There:
        break;
    }
    const int lock = takeLock(work);
    if (lock < 0 && (errno == EWOULDBLOCK || errno == ELOOP)) {
        if (errno == ELOOP)
            logLeft(lockPathOf(work));  // no lock of this program: the work beside it is not touched
        return Leftovers::Held;
    }
    removed << clearWork(work);
    // The model copied into the work file went through a swap of its own.
    removed << SwapFile::removeLeftoverWork(model);
    // The lock goes last: until it is gone, the next start finds the replacement's note beside it.
    QStringList lockRemoved;
    removePlain(lockPathOf(work), lockRemoved);
    if (lock >= 0)
        ::close(lock);
    // A file of the replacement that could not be removed (a folder made read-only) is tried again.
    const bool stays = std::any_of(names.cbegin(), names.cend(), [](const QString &name) {
        struct stat st {};
        return ::lstat(encoded(name).constData(), &st) == 0 && S_ISREG(st.st_mode);
    });
    return stays ? Leftovers::Unknown : Leftovers::Cleared;
}

}  // namespace

QStringList SwapFile::removeLeftoversOf(const QString &path)
{
    QStringList removed;
    if (path.isEmpty())
        return removed;
    // Through a link, the swap works beside the file the link names (a batch's, beside the link itself).
    QStringList targets{QFileInfo(path).absoluteFilePath()};
    if (const QString named = linkedFile(path); named != targets.first())
        targets << named;
    for (const QString &target : std::as_const(targets)) {
        // A name aside that is still a second name of its archive's file may belong to a swap that was stopped.
        if (const QString archive = archiveAsideOf(target); !archive.isEmpty() && mayHaveSecondNames(archive))
            clearLeftoversOf(archive, removed);
        clearLeftoversOf(target, removed);
    }
    return removed;
}

QStringList SwapFile::removeLeftoverWork(const QString &work)
{
    QStringList names = workNames(work);
    names << lockPathOf(work);
    if (std::none_of(names.cbegin(), names.cend(), exists))
        return {};
    const int lock = takeLock(work);
    if (lock < 0 && (errno == EWOULDBLOCK || errno == ELOOP)) {
        if (errno == ELOOP)
            logLeft(lockPathOf(work));
        return {};
    }
    QStringList removed = clearWork(work);
    QStringList lockRemoved;
    removePlain(lockPathOf(work), lockRemoved);
    if (lock >= 0)
        ::close(lock);
    return removed;
}

void SwapFile::setJournalSettler(JournalSettler settler)
{
    journalSettler() = std::move(settler);
}

void SwapFile::setWriterCheck(WriterCheck check)
{
    writerCheck() = std::move(check);
}

void SwapFile::note()
{
    const QString key = noteKey(noted());
    try {
        // A note already there is another running copy's, building the same file (it ends with that
        // copy), or one a kill left (the next start drops it).
        if (!GetSetting(kNoteApp, kNoteSection, key).isEmpty())
            return;
        SaveSetting(kNoteApp, kNoteSection, key, noted());
        m_remembered = true;
    } catch (const VbError &) {
        // No store to write: the replacement goes on unnoted (see the header).
    }
}

QStringList SwapFile::removeRememberedLeftovers()
{
    QStringList removed;
    const QList<QPair<QString, QString>> notes = GetAllSettings(kNoteApp, kNoteSection);
    for (const auto &[key, target] : notes) {
        // A running copy's replacement, or one whose files cannot all be seen gone (its folder on a disk
        // that is away): its work and its note stay.
        if (validNote(key, target)) {
            const Leftovers left = clearLeftoversOf(target, removed);
            if (left == Leftovers::Held || left == Leftovers::Unknown)
                continue;
        }
        try {
            DeleteSetting(kNoteApp, kNoteSection, key);
        } catch (const VbError &) {
            // The note stays: the next start tries again.
        }
    }
    return removed;
}

void SwapFile::setStepHookForTests(std::function<void(int)> hook)
{
    stepHook() = std::move(hook);
}

SwapFile::SwapFile(const QString &target, Keeping keeping, const QString &tag)
    : m_target(linkedFile(target)), m_work(workPathFor(m_target, tag))
{
    if (!QFileInfo(m_target).absoluteDir().exists())
        Raise(ErrPathNotFound);
    // Noted before anything of it is on the disk, so that whatever a kill leaves is found by the note.
    if (keeping == Noted)
        note();
    step(101);
    // Another copy of the program building the same file holds its lock: its work is not ours to remove.
    m_lock = takeLock(m_work);
    if (m_lock < 0 && (errno == EWOULDBLOCK || errno == ELOOP)) {
        const int err = errno;
        release();
        if (err == ELOOP)
            raiseNotPlain(m_target, lockPathOf(m_work));
        raiseReplace(m_target, EBUSY);
    }
    step(102);
    reserve();
}

SwapFile::SwapFile(const QString &target, SwapBatch &batch, const QString &tag)
    : m_target(QFileInfo(target).absoluteFilePath()), m_work(workPathFor(m_target, tag)), m_batch(&batch), m_nameItself(true)
{
    if (!QFileInfo(m_target).absoluteDir().exists())
        Raise(ErrPathNotFound);
    if (!batch.join(lockPathOf(m_work)))
        errno == ELOOP ? raiseNotPlain(m_target, lockPathOf(m_work)) : raiseReplace(m_target, EBUSY);
    reserve();
}

void SwapFile::reserve()
{
    if (const QString name = notPlain(workNames(m_work)); !name.isEmpty()) {
        release();
        raiseNotPlain(m_target, name);
    }
    // What a killed swap of the same target left is put right first; where it cannot be yet (a journal
    // beside its name aside that a program may be writing now), its work file and record stay for a
    // later recovery, and this replacement is refused as the file being in use.
    if (exists(m_work) && !restoreInterruptedAside(m_target, m_work)) {
        release();
        raiseReplace(m_target, EBUSY);
    }
    removeWork(m_work);
}

SwapBatch::~SwapBatch()
{
    for (const QString &name : std::as_const(m_names))
        QFile::remove(name);
    for (const int fd : m_fds)
        ::close(fd);
}

bool SwapBatch::join(const QString &lockPath)
{
    const QByteArray name = QFile::encodeName(lockPath);
    // A work file's lock becomes one of the batch's: the first, and another whenever the lock's file has
    // as many names as the disk allows. A mark of a running batch under that name (a disk without links)
    // is that batch's lock, the first one's as any other: never taken, its run never written over.
    const auto anchor = [&] {
        const int fd = takeLockAt(lockPath);
        if (fd < 0)
            return errno != EWOULDBLOCK && errno != ELOOP;  // a disk that cannot lock: nobody is kept out
        if (m_fds.empty())
            m_run = writeRunName(fd);
        m_fds.push_back(fd);
        m_names << lockPath;
        return true;
    };
    if (m_fds.empty())
        return anchor();
    struct stat there {};
    if (::lstat(name.constData(), &there) == 0) {
        if (!S_ISREG(there.st_mode)) {
            errno = ELOOP;  // no lock of this program: left as it is
            return false;
        }
        for (const int fd : m_fds) {
            struct stat mine {};
            if (::fstat(fd, &mine) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino)
                return true;  // already a name of the batch's lock
        }
        // A lock a running copy holds is not ours to take; one left by a killed run holds nothing.
        const int left = takeLockAt(lockPath);
        if (left < 0 && errno == EWOULDBLOCK)
            return false;
        ::unlink(name.constData());
        if (left >= 0)
            ::close(left);
    }
    if (secondName(QFile::encodeName(m_names.last()), name) == 0)
        return true;
    if (errno == EEXIST)
        return false;  // made meanwhile by another copy building the same file
    if (errno == EMLINK)
        return anchor();
    // A disk without links: the lock names the batch's first one, and no descriptor is taken for it.
    return markLock(lockPath, m_names.first(), m_run);
}

SwapFile::~SwapFile()
{
    if (!m_done)
        removeWork(m_work);
    release();
}

QString SwapFile::noted() const
{
    return QDir::cleanPath(m_target);
}

void SwapFile::release()
{
    if (m_batch) {
        // The names of the batch's own locks stay until the batch ends.
        if (!m_batch->m_names.contains(lockPathOf(m_work)))
            QFile::remove(lockPathOf(m_work));
        m_batch = nullptr;
    }
    if (m_lock >= 0) {
        QFile::remove(lockPathOf(m_work));
        ::close(m_lock);
        m_lock = -1;
    }
    // The note goes last: a kill before this leaves the note, which the next start drops.
    if (m_remembered) {
        m_remembered = false;
        step(103);
        try {
            DeleteSetting(kNoteApp, kNoteSection, noteKey(noted()));
        } catch (const VbError &) {
            // The note stays: the next start finds nothing left of this replacement and drops it.
        }
    }
}

void SwapFile::discard()
{
    m_done = true;
    removeWork(m_work);
    release();
}

void SwapFile::takeTargetMode() const
{
    if (const std::optional<mode_t> mode = workMode(m_target, m_nameItself);
        mode && ::chmod(encoded(m_work).constData(), *mode) != 0)
        raiseReplace(m_target, errno);
}

void SwapFile::fail(int errnum) const
{
    raiseReplace(m_target, errnum);
}

void SwapFile::createWork() const
{
    const std::optional<mode_t> mode = workMode(m_target, m_nameItself);
    // Never through a name someone else put there first (a link to another file).
    const int fd = ::open(encoded(m_work).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode ? *mode : mode_t(0666));
    if (fd < 0)
        raiseReplace(m_target, errno);
    // The creation mask may have taken the owner's bits away, or given the others less: the mode stands.
    if (mode && ::fchmod(fd, *mode) != 0) {
        const int err = errno;
        ::close(fd);
        raiseReplace(m_target, err);
    }
    ::close(fd);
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
    if (settleJournal(m_work) != JournalState::Clean)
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
    KeptAside kept;
    // A failure once the old file or its journal is aside puts them back: the target then stays as it
    // was. A journal that cannot go back keeps the work file, the record of the name aside and the note,
    // so that the recovery puts it back before the archive is next opened.
    const auto failAside = [&](int err) {
        if (!putBack(m_target, m_work, kept)) {
            m_done = true;
            m_remembered = false;
            release();
        }
        raiseReplace(m_target, err);
    };
    switch (m_nameItself && isLink(m_target) && !JournalsOf(m_target).isEmpty() ? JournalState::Unopenable : settleJournal(m_target)) {
    case JournalState::Clean:
        step(2);
        break;
    case JournalState::Busy:
        raiseReplace(m_target, EBUSY);
    case JournalState::Unopenable:
        if (const int err = setOldAside(m_target, m_work, kept); err != 0)
            failAside(err);
        break;
    }
    step(3);

    if (::rename(work.constData(), target.constData()) != 0)
        failAside(errno);
    if (!kept.name.isEmpty())
        m_aside = kept.archivio ? kept.name : kept.name + kept.moved.value(0);
    m_done = true;
    removeWork(m_work);
    release();
    const bool lasting = flushed || SyncFolder(QFileInfo(m_target).absolutePath());
    const int err = errno;
    step(4);
    if (!lasting)
        throw VbError(QStringLiteral("Errore di accesso al percorso/file: '%1' è stato sostituito, ma il disco non ne ha "
                                     "confermato la scrittura (%2)")
                          .arg(QDir::toNativeSeparators(m_target), SystemErrorText(err)),
                      ErrPathFileAccess);
}

}  // namespace vb
