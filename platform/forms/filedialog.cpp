/*
 * Implements the common file dialog. show() parses the Filter text and picks the preselected entry
 * and the start folder. Its answer then comes from the FileDialogScript queue when one is queued,
 * is a cancel when the program is not interactive, or otherwise comes from a non-native
 * QFileDialog whose PatternProxy applies the entry's patterns. Whatever its source, the answer
 * gets DefaultExt when it has no extension and is logged with the dialog's settings. A chosen file
 * then updates FileName, FilterIndex and the last folder, which every dialog of the run shares.
 */
#include "platform/forms/filedialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QRegularExpression>
#include <QSortFilterProxyModel>

#include <deque>

#include "platform/forms/forms.h"
#include "platform/forms/msgbox.h"

namespace vb {

namespace {
std::deque<std::optional<QString>> g_answers;
QList<FileDialogRecord> g_log;
std::function<QString()> g_startFolderHook;
QString g_lastFolder;

// InitDir is taken as it is, unchecked. The hook's folder and the last folder count only when they
// name an existing directory, and the home folder is the last resort.
QString startFolder(const QString &initDir)
{
    if (!initDir.isEmpty())
        return initDir;
    if (g_startFolderHook) {
        const QString folder = g_startFolderHook();
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    if (!g_lastFolder.isEmpty() && QFileInfo(g_lastFolder).isDir())
        return g_lastFolder;
    return QDir::homePath();
}

// ("C:/a/rubrica", "mdb") gives "C:/a/rubrica.mdb", while "rubrica.old" has the suffix "old" and
// stays as it is. A name with any suffix therefore never gets the default.
QString withDefaultExt(const QString &path, const QString &ext)
{
    if (ext.isEmpty() || path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + QLatin1Char('.') + ext;
}

// Lists folders always and files by the patterns of the filter entry in force.
class PatternProxy : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setPatterns(const QStringList &patterns)
    {
        m_patterns = patterns;
        // Re-runs filterAcceptsRow over the rows, so the list follows a switch of filter entry at
        // once.
        invalidateFilter();
    }

    // The size and kind columns in Italian: the file model writes sizes with the desktop's numbers
    // ("9.39 KiB" under an English desktop) and calls a folder "Folder", which Qt's catalogue leaves
    // untranslated.
    QVariant data(const QModelIndex &index, int role) const override
    {
        auto *fs = qobject_cast<QFileSystemModel *>(sourceModel());
        // Only the size (1) and kind (2) columns of a file-system source are rewritten; other
        // columns, roles and sources pass through unchanged.
        if (fs && role == Qt::DisplayRole && (index.column() == 1 || index.column() == 2)) {
            const QModelIndex src = mapToSource(index);
            const QFileInfo info = fs->fileInfo(src);
            if (index.column() == 1 && info.isFile())
                return QLocale().formattedDataSize(info.size());
            if (index.column() == 2 && info.isDir())
                return info.isRoot() ? QStringLiteral("Unità") : QStringLiteral("Cartella");
        }
        return QSortFilterProxyModel::data(index, role);
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        auto *fs = qobject_cast<QFileSystemModel *>(sourceModel());
        // Without a file-system source every row is shown.
        if (!fs)
            return true;
        const QModelIndex idx = fs->index(row, 0, parent);
        // Folders pass whatever the patterns, so the user can still move between folders; an entry
        // with no patterns hides every file.
        return fs->isDir(idx) || matchesPatterns(fs->fileName(idx), m_patterns);
    }

private:
    QStringList m_patterns;
};
}

namespace {
// Position of the filter entry in force in the dialog (-1 when none). With the patterns hidden the
// dialog names an entry by its description alone.
qsizetype entryInForce(const QFileDialog &dlg, const QStringList &names)
{
    const QString selected = dlg.selectedNameFilter();
    const qsizetype i = names.indexOf(selected);
    if (i >= 0)
        return i;
    // With HideNameFilterDetails the dialog may name "Archivi (*)" as just "Archivi". chopped(4)
    // drops the " (*)" that show() appended, so the two compare equal.
    for (qsizetype k = 0; k < names.size(); ++k)
        if (names.at(k).chopped(4).simplified() == selected.simplified())
            return k;
    return -1;
}
}

QList<FileFilter> parseFilter(const QString &filter)
{
    QList<FileFilter> out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Parts are read two at a time: "A|*.a|B" gives one entry and drops the lone "B". An empty
    // filter splits into one part and gives no entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        FileFilter f;
        f.description = parts.at(i);
        // " *.a; *.b ;" becomes ["*.a", "*.b"]; empty pieces are skipped.
        for (const QString &p : parts.at(i + 1).split(QLatin1Char(';'))) {
            const QString t = p.trimmed();
            if (!t.isEmpty())
                f.patterns << t;
        }
        out << f;
    }
    return out;
}

bool matchesPatterns(const QString &fileName, const QStringList &patterns)
{
    for (const QString &p : patterns) {
        // "*" and "*.*" accept at once, so a name without a dot such as "LEGGIMI" is listed; the
        // wildcard form of "*.*" would require a dot.
        if (p == QLatin1String("*") || p == QLatin1String("*.*"))
            return true;
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p),
                                    QRegularExpression::CaseInsensitiveOption);
        if (re.match(fileName).hasMatch())
            return true;
    }
    return false;
}

QString CommonDialog::FileTitle() const { return QFileInfo(FileName).fileName(); }

void CommonDialog::setStartFolderHook(std::function<QString()> hook) { g_startFolderHook = std::move(hook); }

bool CommonDialog::ShowOpen(QWidget *parent) { return show(false, parent); }
bool CommonDialog::ShowSave(QWidget *parent) { return show(true, parent); }

bool CommonDialog::show(bool save, QWidget *parent)
{
    const QList<FileFilter> filters = parseFilter(Filter);
    // 0, a negative number or a number past the last entry falls back to 1: FilterIndex 3 with two
    // entries gives 1. With no entries, names stays empty and index is never used as a position.
    const int index = (FilterIndex >= 1 && FilterIndex <= filters.size()) ? FilterIndex : 1;
    const QString folder = startFolder(InitDir);
    // Built before any answer, so it logs the preset name and the start folder; the answer is
    // filled in after.
    FileDialogRecord rec{save, DialogTitle, Filter, index, FileName, folder, Flags, std::nullopt};

    std::optional<QString> answer;
    int chosenIndex = index;
    // A queued answer wins even in an interactive run. chosenIndex then stays the preselected
    // entry.
    if (FileDialogScript::take(answer)) {
        // scripted
    } else if (!isInteractive()) {
        answer.reset();
    } else {
        watchMessageBoxes();  // the dialog's own questions ("... esiste già. Vuoi sostituirlo?")
        QFileDialog dlg(parent ? parent : QApplication::activeWindow());
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        dlg.setOption(QFileDialog::HideNameFilterDetails, true);
        dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Only an open dialog with cdlOFNFileMustExist insists on an existing file; a save dialog
        // always accepts any name.
        dlg.setFileMode(!save && (Flags & cdlOFNFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !(Flags & cdlOFNOverwritePrompt));
        if (!DialogTitle.isEmpty())
            dlg.setWindowTitle(DialogTitle);
        dlg.setDirectory(folder);
        if (!DefaultExt.isEmpty())
            dlg.setDefaultSuffix(DefaultExt);
        auto *proxy = new PatternProxy(&dlg);
        dlg.setProxyModel(proxy);
        // The dialog's own name filter lets every file through; the proxy applies the entry's patterns.
        QStringList names;
        for (const FileFilter &f : filters)
            names << f.description + QStringLiteral(" (*)");
        if (!names.isEmpty()) {
            dlg.setNameFilters(names);
            dlg.selectNameFilter(names.at(index - 1));
            proxy->setPatterns(filters.at(index - 1).patterns);
            // The lambda captures dlg, names, filters and proxy by reference; the connection ends
            // with dlg, so they outlive it.
            QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&] {
                const qsizetype i = entryInForce(dlg, names);
                if (i >= 0)
                    proxy->setPatterns(filters.at(i).patterns);
            });
        }
        if (!FileName.isEmpty())
            dlg.selectFile(FileName);
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) {
            answer = dlg.selectedFiles().constFirst();
            // Read after acceptance, so FilterIndex reports the entry in force at the choice,
            // 1-based.
            const qsizetype i = entryInForce(dlg, names);
            if (i >= 0)
                chosenIndex = static_cast<int>(i) + 1;
        }
    }

    if (answer)
        answer = withDefaultExt(*answer, DefaultExt);
    rec.answer = answer;
    FileDialogScript::record(rec);
    // A cancel leaves FileName, FilterIndex and the last folder untouched.
    if (!answer)
        return false;
    FileName = *answer;
    g_lastFolder = QFileInfo(FileName).absolutePath();
    FilterIndex = chosenIndex;
    return true;
}

void FileDialogScript::push(const QString &path) { g_answers.emplace_back(path); }
void FileDialogScript::pushCancel() { g_answers.emplace_back(std::nullopt); }

void FileDialogScript::reset()
{
    g_answers.clear();
    g_log.clear();
    g_lastFolder.clear();
}

QList<FileDialogRecord> FileDialogScript::log() { return g_log; }
int FileDialogScript::pending() { return static_cast<int>(g_answers.size()); }

bool FileDialogScript::take(std::optional<QString> &answer)
{
    if (g_answers.empty())
        return false;
    // The front answer may be a queued cancel (nullopt). The return value tells a queued cancel
    // apart from an empty queue.
    answer = g_answers.front();
    g_answers.pop_front();
    return true;
}

void FileDialogScript::record(const FileDialogRecord &record) { g_log.append(record); }

}  // namespace vb
