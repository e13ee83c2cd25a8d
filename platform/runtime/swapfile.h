#pragma once
// Replacing a file whole: the new content is written beside the target under a fixed hidden name, made
// to last on disk, given the target's permissions and renamed over it, so the target is always either
// the old file or the whole new one. The one way the program swaps a finished file in.
#include <QString>

namespace vb {

// The user's words for a failure of the system (an errno value): "permesso negato", "spazio su disco
// insufficiente", "il disco è in sola lettura", ...
QString SystemErrorText(int errnum);

class SwapFile
{
public:
    // Reserves the work file beside target: "<folder>/.<name>.<tag>". A work file of the same name left
    // by an earlier run that was interrupted (and its "-journal") is removed first. Raises 76 when the
    // folder is missing.
    explicit SwapFile(const QString &target, const QString &tag = QStringLiteral("nuovo"));
    // Destroyed without commit() the work file is removed and the target stays as it was.
    ~SwapFile();
    SwapFile(const SwapFile &) = delete;
    SwapFile &operator=(const SwapFile &) = delete;

    const QString &target() const { return m_target; }
    // Where the new content is written, by this program or by another engine.
    const QString &workPath() const { return m_work; }

    // Flushes the work file to disk, gives it the permissions of the file it replaces together with the
    // run bits given to the work file (a new file keeps its own) and renames it over the target. Raises 75 naming the file and the reason when a step
    // fails; the target then stays as it was.
    // `flushed`: the caller has made the work file's content last on disk already (many files at once,
    // SyncFileSystem) and flushes the folder itself once all are in; the rename alone is left.
    void commit(bool flushed = false);
    // Removes the work file now.
    void discard();

    // The work file's name for target and tag, for cleaning leftovers of a run that was killed.
    static QString workPathFor(const QString &target, const QString &tag = QStringLiteral("nuovo"));

private:
    QString m_target;
    QString m_work;
    bool m_done = false;
};

// Flushes a file's content to disk; false when it cannot be opened or flushed.
bool SyncFile(const QString &path);
// Flushes a folder's entries (a rename into it) to disk.
void SyncFolder(const QString &folder);
// Flushes everything written on the disk holding the folder: one call for many files.
bool SyncFileSystem(const QString &folder);

}  // namespace vb
