#pragma once
// Starting other programs, opening documents and ending the program (namespace `vb`).
//
// Test hook: LaunchScript. While recording (the default when the program is not interactive, i.e. under
// the offscreen platform of the tests) nothing is started, opened or ended: each request is logged, and
// StartProgram / OpenDocument answer whether a file exists at the path.
#include <QList>
#include <QString>
#include <functional>

namespace vb {

// Starts the program at `path` detached, without arguments, in the program's own folder; false when it
// cannot be started.
bool StartProgram(const QString &path);
// Opens a document with the program the system associates with it; false when nothing opens it.
bool OpenDocument(const QString &path);
// Opens a file the program has just written (a workbook, a report) with the desktop's program for its
// type; false when nothing opens it. The caller then tells the user where the file is.
bool openWithDesktop(const QString &path);
// The function openWithDesktop hands a file to (OpenDocument by default); tests replace it. Returns the
// previous one.
using FileOpener = std::function<bool(const QString &path)>;
FileOpener setFileOpener(FileOpener opener);
// Ends the program at once: no window gets its closing steps (the old End statement).
void EndProgram(int code = 0);

struct LaunchRecord {
    enum Kind { Program, Document, End } kind;
    QString path;  // empty for End
};

class LaunchScript
{
public:
    // Forces recording on or off; reset() goes back to the default (recording when not interactive).
    static void setRecording(bool recording);
    static bool recording();
    static void reset();  // default mode, empty log
    static QList<LaunchRecord> log();
    static void record(const LaunchRecord &record);
};

}  // namespace vb
