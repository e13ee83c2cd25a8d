#include "platform/db/openfiles.h"
#include "platform/db/engine_p.h"

#include <QDir>
#include <QFileInfo>

#include "platform/runtime/files.h"

// The files held by the program's open databases are counted per file, so that two connections on one
// file keep it in use until both are closed. The file helpers of the runtime (a copy, a deletion) ask
// through the check this layer gives them when it opens its first file.

namespace db::detail {

namespace {
QHash<QString, int> &openFiles()
{
    static QHash<QString, int> files;
    return files;
}
}

QString canonicalPath(const QString &path)
{
    const QFileInfo fi(path);
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical;
}

void registerOpenFile(const QString &canonical)
{
    static const bool checkGiven = [] {
        vb::setFileInUseCheck(&db::fileInUse);
        return true;
    }();
    Q_UNUSED(checkGiven);
    ++openFiles()[canonical];
}

void unregisterOpenFile(const QString &canonical)
{
    auto it = openFiles().find(canonical);
    if (it != openFiles().end() && --it.value() <= 0)
        openFiles().erase(it);
}

}  // namespace db::detail

namespace db {
bool fileInUse(const QString &path)
{
    if (path.isEmpty())
        return false;
    return detail::openFiles().contains(detail::canonicalPath(path));
}
}
