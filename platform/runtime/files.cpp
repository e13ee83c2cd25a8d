/*
 * Gives the program folder, existence tests, copying, pattern deletion, permission checks and
 * Windows-1252 line files, raising VbError numbers on failure. State lives in function-local
 * statics: an app-folder override, two "file held open" checks (the test one wins over the
 * database layer's), and two access-check overrides. Every write goes beside the target through a
 * SwapFile: createWork makes the private work file, the data goes into workPath(), and commit()
 * swaps it in, so an unfinished write leaves the target untouched. AnsiReader keeps a 64 KiB
 * buffer and a position across readBytes calls, so a line can span several reads.
 */
#include "platform/runtime/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>

#include <unistd.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef Q_OS_LINUX
#include <sys/auxv.h>
#endif

#include "platform/runtime/ansi.h"
#include "platform/runtime/vb.h"

namespace vb {

namespace {

QString &appPathOverride()
{
    // Empty means no override: AppPath then uses the folder of the program file.
    static QString folder;
    return folder;
}

std::function<bool(const QString &)> &fileInUseOverride()
{
    static std::function<bool(const QString &)> check;
    return check;
}

std::function<bool(const QString &)> &fileInUseCheck()
{
    static std::function<bool(const QString &)> check;
    return check;
}

bool heldByProgram(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // With neither check set, no file counts as held and nothing is refused for that reason.
    const auto &check = fileInUseOverride() ? fileInUseOverride() : fileInUseCheck();
    return check && check(absolute);
}

QString withoutTrailingSlash(QString folder)
{
    folder = QDir::fromNativeSeparators(folder);
    // The size > 1 test keeps a root "/" as it is instead of chopping it to an empty text.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

[[noreturn]] void raiseCannotRead(const QString &path, const QFile &file)
{
    const QFileInfo info(path);
    // A missing path gives 53 first; a permission error counts only for a non-folder, so a folder
    // given as a file ends in 75.
    if (!info.exists())
        Raise(ErrFileNotFound);
    if (!info.isDir() && file.error() == QFileDevice::PermissionsError)
        Raise(ErrPermissionDenied);
    Raise(ErrPathFileAccess);
}

[[noreturn]] void raiseCannotWrite(const QString &path)
{
    // Only a missing parent folder gives 76; everything else is 75.
    if (!QFileInfo(path).absoluteDir().exists())
        Raise(ErrPathNotFound);
    Raise(ErrPathFileAccess);
}

void requireFile(const QString &path)
{
    if (!FileExists(path))
        Raise(ErrFileNotFound);
}

bool hasWildcard(const QString &name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

}  // namespace

// ---- Program folder ---------------------------------------------------------------------------

QString ProgramFile()
{
    // Worked out once, at the first call; a relative start path is made absolute against the
    // folder that is current at that moment.
    static const QString file = [] {
        // The system's answer names the file itself, every link resolved.
        const QString risolto = QCoreApplication::applicationFilePath();
#ifdef Q_OS_LINUX
        // The path the program was started by, as given to the system (relative to the folder current
        // then); taken when it still names the running file.
        const char *dato = reinterpret_cast<const char *>(::getauxval(AT_EXECFN));
        if (dato && *dato) {
            const QString percorso = QFileInfo(QFile::decodeName(dato)).absoluteFilePath();
            struct stat avviato {};
            struct stat eseguito {};
            // A link on the search path (a /usr/local/bin/NUVE naming the program) is no program folder:
            // the link's folder counts only when it holds the program's files or a stopped install.
            const QString cartella = QFileInfo(percorso).absolutePath() + QLatin1Char('/');
            const auto presente = [&](const char *nome) {
                struct stat st {};
                return ::lstat(QFile::encodeName(cartella + QLatin1String(nome)).constData(), &st) == 0;
            };
            // The started path must share device and inode with /proc/self/exe, so it still leads
            // to the running file. lstat in presente also counts a marker that is itself a
            // dangling link.
            if (::stat(QFile::encodeName(percorso).constData(), &avviato) == 0 && ::stat("/proc/self/exe", &eseguito) == 0
                && avviato.st_dev == eseguito.st_dev && avviato.st_ino == eseguito.st_ino
                && (percorso == risolto || presente("model.mdp") || presente(".installazione-in-corso")))
                return QDir::cleanPath(percorso);
        }
#endif
        return risolto;
    }();
    return file;
}

QString AppPath()
{
    const QString &forced = appPathOverride();
    // A forced folder also loses its trailing slash, so AppFile never doubles the separator.
    return withoutTrailingSlash(forced.isEmpty() ? QFileInfo(ProgramFile()).absolutePath() : forced);
}

QString AppFile(const QString &relative)
{
    return AppPath() + QLatin1Char('/') + relative;
}

void setAppPathForTests(const QString &folder)
{
    appPathOverride() = folder;
}

// ---- Files ------------------------------------------------------------------------------------

bool FileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

namespace {
// A path with its links and "." / ".." resolved, also when the file (or its folder) is not there yet.
QString resolvedPath(const QString &path)
{
    std::error_code ec;
    // weakly_canonical resolves the existing part of the path and normalises the rest. On error
    // the fallback is the cleaned absolute path, with its links left unresolved.
    const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path.toStdU16String()), ec);
    if (ec)
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return QDir::cleanPath(QString::fromStdU16String(p.u16string()));
}
}  // namespace

bool SameFile(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    std::error_code ec;
    // equivalent answers false (with ec set) when either file is missing; the case-insensitive
    // comparison of resolved paths then covers files not yet made.
    if (std::filesystem::equivalent(std::filesystem::path(a.toStdU16String()), std::filesystem::path(b.toStdU16String()), ec))
        return true;
    return resolvedPath(a).compare(resolvedPath(b), Qt::CaseInsensitive) == 0;
}

bool DirExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

void OpenSource(QFile &source)
{
    const QString src = source.fileName();
    requireFile(src);
    if (!source.open(QIODevice::ReadOnly))
        raiseCannotRead(src, source);
}

void CopyIntoWork(QFile &source, const SwapFile &swap)
{
    // The work file is made before it is opened, and O_NOFOLLOW refuses a link put at its name in
    // between.
    swap.createWork();  // as private as the target from its first byte
    // The work file just made (a link put at its name meanwhile is not followed).
    const int out = ::open(QFile::encodeName(swap.workPath()).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0)
        swap.fail(errno);
    struct Closed {
        int fd;
        ~Closed()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closed{out};
    QByteArray chunk;
    // Reads 1 MiB at a time. The inner loop goes on after short writes, and an EINTR failure adds
    // nothing and simply tries again.
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        for (qsizetype done = 0; done < chunk.size();) {
            const ssize_t n = ::write(out, chunk.constData() + done, size_t(chunk.size() - done));
            if (n < 0 && errno != EINTR)
                swap.fail(errno);  // a full disk says so; the work file goes with its swap
            if (n > 0)
                done += n;
        }
    }
    // read() returns empty both at the end and on error, so the error is told apart only after the
    // loop.
    if (source.error() != QFileDevice::NoError)
        Raise(ErrPathFileAccess);
    // The source's modification time.
    struct stat from {};
    if (::fstat(source.handle(), &from) == 0) {
        // UTIME_OMIT leaves the access time to the system; only the modification time is copied
        // from the source.
        const struct timespec times[2] = {{0, UTIME_OMIT}, from.st_mtim};
        if (::futimens(out, times) != 0)
            swap.fail(errno);
    }
    // The fd is cleared before the explicit close, so the guard does not close it twice and a
    // failing close still reaches swap.fail.
    closed.fd = -1;
    if (::close(out) != 0)
        swap.fail(errno);
}

void FileCopy(const QString &src, const QString &dst)
{
    requireFile(src);
    // The in-use test comes before the source is opened or any work file is made.
    if (heldByProgram(dst))
        Raise(ErrPermissionDenied);
    QFile in(src);
    OpenSource(in);
    if (QFileInfo(dst).isDir())
        raiseCannotWrite(dst);
    SwapFile swap(dst);
    CopyIntoWork(in, swap);
    swap.commit();
}

void Kill(const QString &path)
{
    const QFileInfo info(path);
    QStringList targets;
    // Only the file name may hold wildcards; the folder part is taken literally. A pattern that
    // matches nothing raises 53, like a missing file.
    if (hasWildcard(info.fileName())) {
        const QString folder = info.path();
        for (const QString &name : DirFiles(folder, info.fileName()))
            targets << folder + QLatin1Char('/') + name;
    } else if (info.isFile()) {
        targets << path;
    }
    if (targets.isEmpty())
        Raise(ErrFileNotFound);
    // Every target is checked before any is removed, so a held file means nothing is deleted. A
    // removal that fails midway leaves the earlier ones already gone.
    for (const QString &target : targets)
        if (heldByProgram(target))
            Raise(ErrPermissionDenied);
    for (const QString &target : targets)
        if (!QFile::remove(target))
            Raise(ErrPathFileAccess);
}

QDateTime FileDateTime(const QString &path)
{
    requireFile(path);
    QDateTime modified = QFileInfo(path).lastModified();
    const QTime t = modified.time();
    modified.setTime(QTime(t.hour(), t.minute(), t.second()));
    return modified;
}

qint64 FileLen(const QString &path)
{
    requireFile(path);
    return QFileInfo(path).size();
}

namespace {

AccessCheck &writeCheckOverride()
{
    static AccessCheck check;
    return check;
}

AccessCheck &modeCheckOverride()
{
    static AccessCheck check;
    return check;
}

}  // namespace

void SetWriteCheck(AccessCheck check) { writeCheckOverride() = std::move(check); }
void SetModeCheck(AccessCheck check) { modeCheckOverride() = std::move(check); }

int WriteCheck(const QString &path)
{
    if (const AccessCheck &check = writeCheckOverride())
        return check(path);
    // errno is read straight after a failed access(), before any other call can change it.
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0 ? 0 : errno;
}

QString FolderWriteRefusal(const QString &folder)
{
    const QString assoluta = QFileInfo(folder).absoluteFilePath();
    // A missing folder gives ENOENT without asking the write check.
    const int e = DirExists(assoluta) ? WriteCheck(assoluta) : ENOENT;
    if (e == 0)
        return QString();
    return QStringLiteral("non si può scrivere nella cartella '%1' (%2)")
        .arg(QDir::toNativeSeparators(assoluta), SystemErrorText(e));
}

void SetAttrNormal(const QString &path)
{
    requireFile(path);
    // A refusal from the test check gives 75 before the permissions are touched.
    if (const AccessCheck &check = modeCheckOverride(); check && check(QFileInfo(path).absoluteFilePath()) != 0)
        Raise(ErrPathFileAccess);
    const QFileDevice::Permissions perms = QFile::permissions(path);
    // Adds owner read/write to the bits already there; no other permission is taken away.
    if (!QFile::setPermissions(path, perms | QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                         | QFileDevice::ReadUser | QFileDevice::WriteUser))
        Raise(ErrPathFileAccess);
}

void MkDir(const QString &path)
{
    const QFileInfo info(path);
    // Anything already at the path, file or folder, gives 75 before the parent is looked at.
    if (info.exists())
        Raise(ErrPathFileAccess);
    if (!info.absoluteDir().exists())
        Raise(ErrPathNotFound);
    if (!QDir().mkdir(path))
        Raise(ErrPathFileAccess);
}

QStringList DirFiles(const QString &folder, const QString &pattern)
{
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (!dir.exists())
        return {};
    // "*.*" becomes "*" so that names without a dot, such as "README", also match.
    const QString wildcard = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(wildcard),
                                   QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (match.match(name).hasMatch())
            names << name;
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

void setFileInUseCheck(std::function<bool(const QString &)> check)
{
    fileInUseCheck() = std::move(check);
}

void setFileInUseForTests(std::function<bool(const QString &)> check)
{
    fileInUseOverride() = std::move(check);
}

bool FileInUse(const QString &path)
{
    return heldByProgram(path);
}

// ---- ANSI text files --------------------------------------------------------------------------

AnsiReader::AnsiReader(const QString &path, LineEnds ends)
    : m_file(path), m_lineFeedEnds(ends != LineEnds::CarriageReturn), m_carriageReturnEnds(ends != LineEnds::LineFeed)
{
    // A folder is refused before opening. raiseCannotRead then gives 75 for it, since the
    // permission branch skips folders.
    if (QFileInfo(path).isDir() || !m_file.open(QIODevice::ReadOnly))
        raiseCannotRead(path, m_file);
}

bool AnsiReader::fill()
{
    // An empty read with no error is the end of the file, and fill answers false.
    m_buf = m_file.read(1 << 16);
    m_pos = 0;
    if (m_buf.isEmpty() && m_file.error() != QFileDevice::NoError)
        Raise(ErrPathFileAccess);
    return !m_buf.isEmpty();
}

bool AnsiReader::readLine(QString &line)
{
    QByteArray bytes;
    if (!readBytes(bytes))
        return false;
    line = FromAnsi(bytes);
    return true;
}

bool AnsiReader::readBytes(QByteArray &acc)
{
    acc.clear();
    bool any = false;
    for (;;) {
        // Answers any: false only when this call found no byte at all, so a last line without an
        // end still comes back, and the next call returns false.
        if (m_pos >= m_buf.size() && !fill())
            return any;
        any = true;
        const char *data = m_buf.constData();
        qsizetype i = m_pos;
        // Runs to the first byte that is an enabled line end. With only LF enabled, a CR stays in
        // the line.
        while (i < m_buf.size() && (data[i] != '\r' || !m_carriageReturnEnds) && (data[i] != '\n' || !m_lineFeedEnds))
            ++i;
        acc.append(data + m_pos, i - m_pos);
        // The buffer ran out in the middle of a line: the bytes so far are kept, and the loop
        // refills and goes on.
        if (i == m_buf.size()) {
            m_pos = i;
            continue;
        }
        const char end = data[i];
        m_pos = i + 1;
        // Reached only when CR ends lines. A LF right after the CR is taken as part of the same
        // end, even when it sits at the start of the next buffer.
        if (end == '\r') {  // CR LF may be split across two reads
            if (m_pos >= m_buf.size())
                fill();
            if (m_pos < m_buf.size() && m_buf[m_pos] == '\n')
                ++m_pos;
        }
        return true;
    }
}

QStringList ReadAnsiLines(const QString &path)
{
    AnsiReader reader(path);
    QStringList lines;
    QString line;
    while (reader.readLine(line))
        lines << line;
    return lines;
}

namespace {
const QByteArray kBom("\xEF\xBB\xBF");
}

QStringList ReadAnsiOrUtf8Lines(const QString &path)
{
    AnsiReader reader(path);
    QStringList lines;
    QByteArray bytes;
    while (reader.readBytes(bytes))
        lines << (bytes.startsWith(kBom) ? QString::fromUtf8(bytes.mid(kBom.size())) : FromAnsi(bytes));
    return lines;
}

void WriteAnsiOrUtf8Lines(const QString &path, const QStringList &lines)
{
    AnsiWriter writer(path);
    for (const QString &line : lines) {
        // The choice is made line by line: one character outside Windows-1252 sends the whole line
        // to UTF-8. An empty line stays in Windows-1252.
        if (std::all_of(line.begin(), line.end(), [](QChar c) { return isAnsi(c); }))
            writer.writeLine(line);
        else
            writer.writeBytesLine(kBom + line.toUtf8());
    }
    writer.commit();
}

void WriteAnsiLines(const QString &path, const QStringList &lines)
{
    AnsiWriter writer(path);
    for (const QString &line : lines)
        writer.writeLine(line);
    writer.commit();
}

// m_swap is declared before m_file, so it is built first and workPath() is ready for the QFile.
AnsiWriter::AnsiWriter(const QString &path) : m_swap(path), m_file(m_swap.workPath())
{
    if (QFileInfo(path).isDir())
        raiseCannotWrite(path);
    // Made before the open, so the file has the private permissions from its first byte, not those
    // QFile would give it.
    m_swap.createWork();  // as private as the file it replaces from its first byte
    if (!m_file.open(QIODevice::WriteOnly))
        raiseCannotWrite(path);
}

void AnsiWriter::write(const QString &text)
{
    const QByteArray bytes = ToAnsi(text);
    if (m_file.write(bytes) != bytes.size())
        Raise(ErrPathFileAccess);
}

void AnsiWriter::writeLine(const QString &line)
{
    QByteArray bytes = ToAnsi(line);
    bytes.append("\r\n", 2);
    if (m_file.write(bytes) != bytes.size())
        Raise(ErrPathFileAccess);
}

void AnsiWriter::writeBytesLine(QByteArray bytes)
{
    bytes.append("\r\n", 2);
    if (m_file.write(bytes) != bytes.size())
        Raise(ErrPathFileAccess);
}

void AnsiWriter::commit()
{
    // close() flushes the buffered bytes, so a write failure that shows only at the flush is
    // caught before the swap.
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        Raise(ErrPathFileAccess);
    m_swap.commit();
}

}  // namespace vb
