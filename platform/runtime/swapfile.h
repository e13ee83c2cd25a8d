#pragma once
// Replacing a file whole: the new content is written beside the target under a fixed hidden name, made
// to last on disk, given the target's permissions and renamed over it, so the target is always either
// the old file or the whole new one. The one way the program swaps a finished file in.
//
// A work file made by createWork(), or given takeTargetMode() once another writer made it, is readable
// and writable by its owner until the swap (the new content is still being written into it, by this
// program or by the database engine) and never more readable by the others than the target it
// replaces; it takes the target's own mode at the swap.
//
// An archive's crash journal belongs to the file it lies beside, whatever file that is: a journal of the
// old archive left beside the new one would be played into it at its next open. So before the swap the
// old archive's journal ("<name>-journal", "<name>-wal") is settled by the database layer's settling
// step (setJournalSettler): the old archive is opened so that the engine rolls the journal back, or,
// when it cannot be opened, the old file and its journal are kept aside under a name the caller tells
// the user (setAside()): the old file gets a second name ("X (vecchio).mdb"), written down first beside
// the work file ("<work>-vecchio"), and its journal is then moved beside that name in one rename, so at
// no moment can the journal be played through two names. A journal another program is writing now is
// never moved: the settling step finds the file in use (Busy), and the swap refuses.
// After the swap no journal of the old file lies beside the new one; a kill at any moment leaves either
// the old archive whole (with the journal that restores it) or the new one.
//
// What a killed swap leaves is found from the disk alone, by the names the swap gives its files
// (removeLeftoversOf): the work file "<folder>/.<name>.nuovo" with its journals, its record and its
// "-lock", the work file of the model copied into it, and the name aside its record names when that is
// still a second name of the target's own file with a journal beside the one or the other (the rename
// never came), whose journal goes back beside the target (unless a program is writing the file now,
// setWriterCheck: the work file and its record then stay for a later recovery). Any other second name
// of the archive (one the user made, under a name aside too) stays with whatever lies beside it: its
// journal is never moved onto the archive's name. The swap works beside the file a link names, and so
// does the recovery: the database layer runs it before it opens any archive, by any name (a link, the
// name aside); the start runs it for the recent archives, for the program's scratch archives by their
// fixed names, and for every replacement noted in the settings store (removeRememberedLeftovers). A
// replacement is noted before anything of it is on the disk and its note goes after everything else,
// so a note always outlives what its replacement left; a note whose target's folder cannot be seen (a
// removable disk away) stays until its files are known gone.
// Without a store that can be written a replacement goes on unnoted and depends on no note. Nothing is
// ever removed because of the shape of its name alone, and a name that holds no regular file (a link, a
// folder, a pipe) is never followed, opened or made through: it is left as it is and named in the
// program's log (standard error).
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace vb {

// What settling an old file's journal found (the database layer's settling step).
enum class JournalState {
    Clean,       // no journal is left beside the file (rolled back, or none was there)
    Busy,        // another program is writing the file: it is not replaced
    Unopenable,  // the journal cannot be played into the file: both are kept aside
};
using JournalSettler = std::function<JournalState(const QString &path)>;
// Whether a connection of any program (this one too) is writing the file at path now (holds its write
// lock), so that a journal beside a name of it may be live (the database layer's check).
using WriterCheck = std::function<bool(const QString &path)>;
class SwapBatch;

// The user's words for a failure of the system (an errno value): "permesso negato", "spazio su disco
// insufficiente", "il disco è in sola lettura", ...
QString SystemErrorText(int errnum);

class SwapFile
{
public:
    // Reserves the work file beside target (beside the file it names, when target is a link):
    // "<folder>/.<name>.<tag>", noted in the settings store as asked. A work file of
    // the same name left by an earlier run that was interrupted (and its journals) is removed first.
    // Raises 76 when the folder is missing, 75 when another copy is building the same file or one of the
    // work file's names (its journals, its lock) holds something else than a regular file.
    // Noted: the replacement is kept in the settings store until it ends (the start then finds what a
    // kill left of it wherever the target lies); Unnoted: its leftovers are found when the target is
    // opened as an archive, at the start when it is a recent archive, or by the next swap of the target.
    enum Keeping { Unnoted, Noted };
    explicit SwapFile(const QString &target, Keeping keeping = Unnoted, const QString &tag = QStringLiteral("nuovo"));
    // A work file of a batch (SwapBatch, which must outlive it): it holds no descriptor of its own, and
    // is not noted (the batch's owner keeps its own journal).
    // The target's own name is replaced: a link there is replaced by the new file, never followed, so
    // nothing is written outside the target's folder (the work file lies beside the link).
    SwapFile(const QString &target, SwapBatch &batch, const QString &tag = QStringLiteral("nuovo"));
    // Destroyed without commit() the work file is removed and the target stays as it was.
    ~SwapFile();
    SwapFile(const SwapFile &) = delete;
    SwapFile &operator=(const SwapFile &) = delete;

    const QString &target() const { return m_target; }
    // Where the new content is written, by this program or by another engine.
    const QString &workPath() const { return m_work; }

    // Flushes the work file to disk, gives it the permissions of the file it replaces together with the
    // run bits given to the work file (a new file keeps its own), settles the old file's journal and
    // renames the work file over the target. Raises 75 naming the file and the reason when a step fails;
    // the target then stays as it was: what was kept aside goes back beside it (when a journal cannot go
    // back, the work file, the record of the name aside and the note stay, and the recovery puts it back
    // before the archive is next opened). Raises 75 too when the folder cannot be flushed after the
    // rename: the new file took the target's name, but the disk did not confirm it (the message says so).
    // `flushed`: the caller has made the work file's content last on disk already (many files at once,
    // SyncFileSystem) and flushes the folder itself once all are in; the rename alone is left.
    void commit(bool flushed = false);
    // Removes the work file now.
    void discard();
    // Gives the work file, once it exists, the permissions of the file it will replace for the others,
    // with reading and writing for its owner, before anything private is written into it: the cards of
    // a 0600 archive are never readable by others on their way, and a read-only target (0444) does not
    // make its replacement unwritable while it is built. Raises 75 when the mode cannot be given.
    void takeTargetMode() const;
    // Makes the work file, empty, with that mode from its first byte (the mode of a new file when there
    // is no target); the caller then writes into it. Raises 75 naming the target and the reason.
    void createWork() const;
    // Raises 75 naming the target (never the work file) and the reason of a failure of the system
    // (SystemErrorText): what the caller says when writing the work file failed.
    [[noreturn]] void fail(int errnum) const;

    // Where the old file and its journal were kept after a commit that could not settle them (an old
    // archive the engine could not open); empty when nothing was set aside. The caller tells the user.
    const QString &setAside() const { return m_aside; }

    // The work file's name for target and tag, for cleaning leftovers of a run that was killed.
    static QString workPathFor(const QString &target, const QString &tag = QStringLiteral("nuovo"));
    // What a killed replacement of path left (see the top), removed: for path itself, and for the
    // archive whose name aside path is when it is still a second name of that archive's file. A
    // replacement a running copy holds (its lock is taken) is left alone; answers the paths removed.
    // Through a link, what was left beside the link and beside the file it names.
    static QStringList removeLeftoversOf(const QString &path);
    // The same for one work file (workPathFor): removes it with its journals and lock, unless a running
    // copy holds the lock; answers the paths removed.
    static QStringList removeLeftoverWork(const QString &work);
    // removeLeftoversOf for the target of every noted replacement that a kill ended, wherever it lies;
    // answers the paths removed. The notes are outside input: only a note the program could have
    // written (an absolute, clean path under its own key) is acted on; every other note is dropped
    // unread. The note of a replacement a running copy still holds stays, and so does one whose files
    // are not known gone (their folder cannot be seen, or one of them could not be removed).
    static QStringList removeRememberedLeftovers();

    // The database layer's settling step (one for the program, given at its start). Without one an old
    // file that has a journal beside it is kept aside with its journal, as one the engine cannot open.
    static void setJournalSettler(JournalSettler settler);
    // The database layer's check of a writer (one for the program, given at its start). Without one no
    // writer is known.
    static void setWriterCheck(WriterCheck check);

    // Tests: called at each step of commit() with the step's number (1 work file flushed, 2 old journal
    // settled or the old file linked aside, 3 no journal left under the target's name, 4 renamed), and
    // of the bookkeeping around it (101 noted, 102 locked, 103 lock gone with the note still there), so
    // that a test can stop the run there.
    static void setStepHookForTests(std::function<void(int step)> hook);

private:
    void note();
    void reserve();
    void release();
    QString noted() const;  // the target as its note holds it
    QString m_target;
    QString m_work;
    QString m_aside;
    bool m_done = false;
    bool m_remembered = false;  // a note of this replacement is in the settings store
    int m_lock = -1;  // held on "<work>-lock" while the work file is ours
    SwapBatch *m_batch = nullptr;  // "<work>-lock" is a name of the batch's lock instead
    bool m_nameItself = false;     // a link at the target is replaced, not followed
};

// One lock for the work files of many swaps at once (the files of an unpacked update, of an install):
// a descriptor per work file would run into the limit of open files. The batch holds one lock
// descriptor; the "-lock" of each of its work files is a second name (a hard link) of that lock's file,
// so whoever tries a work file's lock (the cleaning of leftovers at start, another copy building the
// same file) finds it held for as long as the batch lives, and free once its process is gone. A disk
// that limits the names of one file (65,000 on ext4) gets a new lock at the limit. On a disk that has
// no links (a FAT stick, some network shares) each work file's "-lock" is a small file naming the
// batch's lock and its run, which whoever tries the work file's lock tries too: still one descriptor in
// all, and the marks a killed run left are never taken for those of a later run holding the same lock.
class SwapBatch
{
public:
    SwapBatch() = default;
    // Releases the locks and removes their first names.
    ~SwapBatch();
    SwapBatch(const SwapBatch &) = delete;
    SwapBatch &operator=(const SwapBatch &) = delete;

private:
    friend class SwapFile;
    // Gives the work file's "-lock" the batch's lock; false when another running copy holds that name
    // (its lock, or on a disk without links a mark naming its run: the batch's first lock as any other),
    // or when it holds something else than a regular file (errno ELOOP), which is left as it is.
    bool join(const QString &lockPath);
    std::vector<int> m_fds;  // the locks held: one, unless a disk limits the names of a file
    QStringList m_names;     // their first names, kept until the batch ends
    QByteArray m_run;        // the run's name in its first lock, which the marks of a disk without links give
};

// The journals of an archive that lie beside it: "<path>-journal", "<path>-wal" when they exist.
QStringList JournalsOf(const QString &path);

// Takes an exclusive lock (flock) on a file, made (0600) when missing, or on an existing folder, for as
// long as the answered descriptor stays open; -1 when another holds it (errno EWOULDBLOCK) or it cannot
// be opened (another errno). A file to be made whose name holds something else than a regular file (a
// folder, a link, a pipe) is not opened: ELOOP.
int TryLock(const QString &path, bool makeFile);

// Flushes a file's content to disk; false when it cannot be opened or flushed.
bool SyncFile(const QString &path);
// Flushes a folder's entries (a rename into it) to disk; false (errno) when the folder cannot be opened
// or the disk reports a failure. A disk that cannot flush a folder apart counts as flushed.
bool SyncFolder(const QString &folder);
// Flushes everything written on the disk holding the folder: one call for many files.
bool SyncFileSystem(const QString &folder);

}  // namespace vb
