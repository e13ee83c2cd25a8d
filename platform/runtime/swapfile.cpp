#include "platform/runtime/swapfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    default: return QStringLiteral("errore di sistema %1").arg(errnum);
    }
}

namespace {

[[noreturn]] void raiseReplace(const QString &target, int errnum)
{
    throw VbError(QStringLiteral("Errore di accesso al percorso/file: impossibile scrivere '%1' (%2)")
                      .arg(QDir::toNativeSeparators(target), SystemErrorText(errnum)),
                  ErrPathFileAccess);
}

void removeWork(const QString &work)
{
    QFile::remove(work);
    QFile::remove(work + QStringLiteral("-journal"));
}

}  // namespace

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

SwapFile::SwapFile(const QString &target, const QString &tag)
    : m_target(QFileInfo(target).absoluteFilePath()), m_work(workPathFor(target, tag))
{
    if (!QFileInfo(m_target).absoluteDir().exists())
        Raise(ErrPathNotFound);
    removeWork(m_work);
}

SwapFile::~SwapFile()
{
    if (!m_done)
        removeWork(m_work);
}

void SwapFile::discard()
{
    m_done = true;
    removeWork(m_work);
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
    if (::stat(target.constData(), &old) == 0 && ::fstat(fd, &nuovo) == 0
        && ::fchmod(fd, (old.st_mode & 07777) | (nuovo.st_mode & 0111)) != 0) {
        const int err = errno;
        ::close(fd);
        raiseReplace(m_target, err);
    }
    ::close(fd);
    if (::rename(work.constData(), target.constData()) != 0)
        raiseReplace(m_target, errno);
    m_done = true;
    QFile::remove(m_work + QStringLiteral("-journal"));
    if (!flushed)
        SyncFolder(QFileInfo(m_target).absolutePath());
}

}  // namespace vb
