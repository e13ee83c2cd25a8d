#pragma once
// The program folder, file helpers and the ANSI text files (Windows-1252, CR LF line ends).
// Failures raise VbError with the runtime's number and description (53 file not found,
// 70 permission denied, 75 path/file access error, 76 path not found).
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/runtime/swapfile.h"

namespace vb {

// ---- Program folder ---------------------------------------------------------------------------

// The running program's own file as it was started: when it was started through a symbolic link (a
// "NUVE" in the program folder naming a file elsewhere), the link's path, not the file it names, when
// the link's folder holds the program's files (model.mdp) or a stopped install; a link elsewhere (on the
// search path) leads to the file it names. Worked
// out at its first call: call it at the start, before anything changes the current folder.
QString ProgramFile();
// The program folder: the folder of ProgramFile() (the link's folder), without a trailing slash (or the
// folder set for tests).
QString AppPath();
// A file or folder under the program folder: AppPath() + "/" + relative.
QString AppFile(const QString &relative);
// Makes AppPath() answer folder (tests run from another folder); an empty text undoes it.
void setAppPathForTests(const QString &folder);

// ---- Files ------------------------------------------------------------------------------------

// True when path is an existing plain file (not a folder).
bool FileExists(const QString &path);
// True when two paths name one file: the same file on disk (links, "." and "..", another spelling) or,
// for files not there yet, the same resolved path ignoring letter case.
bool SameFile(const QString &a, const QString &b);
// True when path is an existing folder.
bool DirExists(const QString &path);
// Copies src over dst through a SwapFile, so dst is either the old file or the full copy (and an old
// archive's journal is settled first); keeps the source's modification time. Raises 53 when src is
// missing, 70 when the program holds dst open, 76/75 when dst cannot be written.
void FileCopy(const QString &src, const QString &dst);
// Opens a file to be copied; raises 53 when it is missing, 70 when it may not be read, 75 otherwise.
void OpenSource(QFile &source);
// Copies an open file into the work file of `swap`, made for it as private as the file it replaces
// from the first byte (SwapFile::createWork), with the source's modification time. What cannot be
// written raises 75 naming the target (never the work file) and the reason: a full disk, a folder that
// cannot be written.
void CopyIntoWork(QFile &source, const SwapFile &swap);
// Deletes a file, or every file matching a name pattern with * and ? ("update/*.*"). Raises 53 when
// nothing is there, 70 when the program holds a file open (nothing is deleted then), 75 on failure.
void Kill(const QString &path);
// Last-modified time of a file; raises 53 when it is missing.
QDateTime FileDateTime(const QString &path);
// Length of a file in bytes; raises 53 when it is missing.
qint64 FileLen(const QString &path);
// Clears a file's read-only mark (gives its owner the right to write it) where the user may: raises 53
// when it is missing, 75 when the permissions cannot be changed (a file of another user, an immutable
// file, a read-only disk).
void SetAttrNormal(const QString &path);

// What the user the program runs as may do with a path: 0, or the errno of the refusal. By default the
// system answers (access(path, W_OK) for writing; chmod itself for a change of permissions). Tests run
// as root, who writes into any file and changes any file's permissions: they put in checks that answer
// as the system does for another user. An empty check is the default again.
using AccessCheck = std::function<int(const QString &path)>;
void SetWriteCheck(AccessCheck check);
void SetModeCheck(AccessCheck check);
// 0 when the user may write into the file or folder at path (the write check above), else the errno.
int WriteCheck(const QString &path);
// Why nothing can be made in this folder, in words with the folder's name and the system's reason:
// "non si può scrivere nella cartella '<folder>' (<reason>)"; "" when it can.
QString FolderWriteRefusal(const QString &folder);
// Makes one folder; raises 75 when something of that name exists, 76 when its parent is missing.
void MkDir(const QString &path);
// Names of the plain files in folder matching pattern (* and ?, letter case ignored, "*.*" is every
// file), sorted without regard to case; empty when the folder is missing.
QStringList DirFiles(const QString &folder, const QString &pattern = QStringLiteral("*"));

// The program's "is this file held open" test, given by the database layer when it opens its first file:
// the file helpers refuse to replace or delete such a file. Without it no file is held.
void setFileInUseCheck(std::function<bool(const QString &)> check);
// True when the program itself holds the file open (an archive of its own).
bool FileInUse(const QString &path);
// Replaces that test for tests; empty restores it.
void setFileInUseForTests(std::function<bool(const QString &)> check);

// ---- ANSI text files --------------------------------------------------------------------------

// All lines of a Windows-1252 text file; lines end with CR LF, LF or CR, a last line without an
// end counts. Raises 53 when the file is missing, 70/75 when it cannot be read.
QStringList ReadAnsiLines(const QString &path);
// Writes lines in Windows-1252 with CR LF after every line, beside the file and swapped in.
void WriteAnsiLines(const QString &path, const QStringList &lines);

// Files of paths (ligg.cfg, recent.ini): a line that Windows-1252 cannot carry is written in UTF-8
// after a byte-order mark, every other line in Windows-1252; the reader takes each line in its form.
QStringList ReadAnsiOrUtf8Lines(const QString &path);
void WriteAnsiOrUtf8Lines(const QString &path, const QStringList &lines);

// Reads a Windows-1252 text file line by line (for big files).
class AnsiReader
{
public:
    // Where lines end: at CR LF, LF or CR; or only at a CR (CR LF counts as one end, and a line feed
    // alone stays inside its line, as the old runtime's Line Input read); or only at a LF (a carriage
    // return stays inside its line).
    enum class LineEnds { Any, CarriageReturn, LineFeed };
    // Opens the file; raises as ReadAnsiLines.
    explicit AnsiReader(const QString &path, LineEnds ends = LineEnds::Any);
    // Next line without its end into line; false at the end of the file.
    bool readLine(QString &line);
    // The same, the line's bytes as they stand in the file.
    bool readBytes(QByteArray &line);

private:
    bool fill();
    QFile m_file;
    QByteArray m_buf;
    qsizetype m_pos = 0;
    bool m_lineFeedEnds = true;
    bool m_carriageReturnEnds = true;
};

// Writes a Windows-1252 text file bit by bit into the work file of a SwapFile beside the target;
// commit() swaps it in. Destroyed without commit() the target stays as it was.
class AnsiWriter
{
public:
    // Starts the file; raises 76 when the folder is missing, 75 when it cannot be written.
    explicit AnsiWriter(const QString &path);
    // Text without a line end.
    void write(const QString &text);
    // Text followed by CR LF.
    void writeLine(const QString &line = QString());
    // Bytes as they are, followed by CR LF.
    void writeBytesLine(QByteArray bytes);
    // Swaps the new file in; raises 75 when writing failed.
    void commit();

private:
    SwapFile m_swap;
    QFile m_file;
};

}  // namespace vb
