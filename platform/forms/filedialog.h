#pragma once
// The common file dialog (namespace `vb`), as one object per form that keeps its settings between uses.
//
// Filter text: description and pattern list pairs, all separated by "|"; the patterns of one entry are
// separated by ";" ("Archivi (*.mdb)|*.mdb|Tutti i file (*.*)|*.*"). Patterns are matched without regard
// to case and "*.*" lists every file, also a name without a dot. FilterIndex is 1-based; 0 or a number
// past the last entry preselects the first.
//
// Cancel: ShowOpen()/ShowSave() answer false and leave FileName as it was; the command then ends without a
// message. (The old dialog raised a cancel error instead; a bool is the one way cancel is reported here.)
//
// Start folder: InitDir when set; otherwise the folder that the start-folder hook names (the program
// points it at its open archive), then the folder of the last file chosen in any dialog of this run,
// then the user's home folder. The record of a dialog holds the folder it started in.
//
// DefaultExt: added, after a ".", to a chosen name that has no extension.
//
// Test hook: FileDialogScript. Every dialog shown is logged; a test queues the next answer (a path, or a
// cancel). A dialog with no queued answer while the program is not interactive (offscreen) answers cancel.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace vb {

// Flags of the dialog.
enum FileDialogFlags : int {
    cdlOFNReadOnly = 0x1,
    cdlOFNOverwritePrompt = 0x2,  // ask before an existing file is replaced (save dialog)
    cdlOFNHideReadOnly = 0x4,     // no read-only check box (the dialog never has one here)
    cdlOFNPathMustExist = 0x800,
    cdlOFNFileMustExist = 0x1000, // only an existing file can be chosen (open dialog)
};

struct FileFilter {
    QString description;
    QStringList patterns;
};

// Reads a filter text; an entry without patterns at the end is dropped, blanks around patterns ignored.
QList<FileFilter> parseFilter(const QString &filter);
// True when the file name (without folder) matches one of the patterns, without regard to case.
bool matchesPatterns(const QString &fileName, const QStringList &patterns);

class CommonDialog
{
public:
    QString FileName;     // in: preset name (may hold a folder); out: the full path chosen
    QString Filter;
    int FilterIndex = 0;  // in: entry preselected (1-based); out: the entry in force at the choice
    QString DialogTitle;  // empty: the dialog's own title
    QString InitDir;
    QString DefaultExt;   // without the dot: "mdb"
    int Flags = 0;

    bool ShowOpen(QWidget *parent = nullptr);
    bool ShowSave(QWidget *parent = nullptr);

    // The chosen name without its folder.
    QString FileTitle() const;

    // The folder a dialog without InitDir starts in, when the hook names an existing one (empty: none).
    static void setStartFolderHook(std::function<QString()> hook);

private:
    bool show(bool save, QWidget *parent);
};

struct FileDialogRecord {
    bool save = false;
    QString title;
    QString filter;
    int filterIndex = 0;
    QString fileName;  // as preset
    QString initDir;   // the folder the dialog started in
    int flags = 0;
    std::optional<QString> answer;  // nullopt: cancelled
};

class FileDialogScript
{
public:
    static void push(const QString &path);  // the next dialog chooses this path
    static void pushCancel();               // the next dialog is cancelled
    static void reset();
    static QList<FileDialogRecord> log();
    static int pending();
    // Used by the dialog.
    static bool take(std::optional<QString> &answer);
    static void record(const FileDialogRecord &record);
};

}  // namespace vb
