/*
 * Starts programs, opens documents and ends the process; while LaunchScript is recording, it only
 * appends each request to a log and answers from whether the file exists. Recording follows a
 * forced setting when one was made, and otherwise is on whenever the program is not interactive.
 * Real starts and opens run inside a UserEnvironmentScope, so the child process gets the user's
 * own locale variables. openWithDesktop goes through a replaceable FileOpener that falls back to
 * OpenDocument when none is set.
 */
#include "platform/forms/forms_launch.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/forms/forms.h"
#include "platform/forms/forms_util.h"

namespace vb {

namespace {
// Empty means no forced mode, so recording() follows isInteractive() until setRecording() or after
// reset().
std::optional<bool> g_recording;
QList<LaunchRecord> g_log;

// False when the desktop's own registry says that no program opens files of this kind. The desktop
// opener runs detached and reports nothing, so the question is asked first; a desktop without the
// registry tool gets the benefit of the doubt.
bool desktopHasOpener(const QString &path)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mime});
    // A query tool that is missing, hangs or crashes counts as having an opener.
    if (!query.waitForStarted(2000) || !query.waitForFinished(3000) || query.exitStatus() != QProcess::NormalExit)
        return true;
    // A nonzero exit also counts as having an opener; only a successful query with empty output
    // means no opener.
    return query.exitCode() != 0 || !query.readAllStandardOutput().trimmed().isEmpty();
#else
    Q_UNUSED(path);
    return true;
#endif
}
}

bool StartProgram(const QString &path)
{
    if (LaunchScript::recording()) {
        LaunchScript::record({LaunchRecord::Program, path});
        // isFile() rather than exists(), so a folder answers false as it would when not recording.
        return QFileInfo(path).isFile();
    }
    const QFileInfo fi(path);
    if (!fi.isFile())
        return false;
    const UserEnvironmentScope utente;
    return QProcess::startDetached(fi.absoluteFilePath(), {}, fi.absolutePath());
}

bool OpenDocument(const QString &path)
{
    if (LaunchScript::recording()) {
        LaunchScript::record({LaunchRecord::Document, path});
        return QFileInfo::exists(path);
    }
    if (!QFileInfo::exists(path) || !desktopHasOpener(path))
        return false;
    const UserEnvironmentScope utente;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

namespace {
FileOpener &fileOpener()
{
    static FileOpener opener;
    return opener;
}
}  // namespace

bool openWithDesktop(const QString &path)
{
    const FileOpener &opener = fileOpener();
    return opener ? opener(path) : OpenDocument(path);
}

FileOpener setFileOpener(FileOpener opener)
{
    // Passing an empty opener brings back the OpenDocument default.
    FileOpener previous = std::move(fileOpener());
    fileOpener() = std::move(opener);
    return previous;
}

void EndProgram(int code)
{
    if (LaunchScript::recording()) {
        LaunchScript::record({LaunchRecord::End, QString()});
        return;
    }
    // _Exit runs no destructors or atexit handlers, so the C streams are flushed first or buffered
    // output would be lost.
    std::fflush(nullptr);
    std::_Exit(code);
}

void LaunchScript::setRecording(bool recording) { g_recording = recording; }
bool LaunchScript::recording() { return g_recording ? *g_recording : !isInteractive(); }

void LaunchScript::reset()
{
    g_recording.reset();
    g_log.clear();
}

QList<LaunchRecord> LaunchScript::log() { return g_log; }
void LaunchScript::record(const LaunchRecord &record) { g_log.append(record); }

}  // namespace vb
