#include "platform/runtime/registry.h"
#include "platform/db/engine_p.h"

#include <QDir>
#include <QFileInfo>

// The files held by the program's open databases (an open Database, a data control's database),
// counted per file so that two connections on one file keep it in use until both are closed.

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
