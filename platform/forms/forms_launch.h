#pragma once
// Starting other programs, opening documents and ending the program (namespace `vb`).
//
// Test hook: LaunchScript. While recording (the default when the program is not interactive, i.e. under
// the offscreen platform of the tests) nothing is started, opened or ended: each request is logged, and
// StartProgram / OpenDocument answer whether a file exists at the path.
#include <QList>
#include <QString>

namespace vb {

// Starts the program at `path` detached, without arguments, in the program's own folder; false when it
// cannot be started.
bool StartProgram(const QString &path);
// Opens a document with the program the system associates with it; false when nothing opens it.
bool OpenDocument(const QString &path);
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
