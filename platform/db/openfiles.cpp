#include "platform/db/openfiles.h"
#include "platform/db/engine_p.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "platform/runtime/files.h"

// The files held by the program's open databases are counted per file, so that two connections on one
// file keep it in use until both are closed. The file helpers of the runtime (a copy, a deletion) ask
// through the check this layer gives them when it opens its first file.

namespace db::detail {

namespace {
QMultiHash<QString, Connection *> &openFiles()
{
    static QMultiHash<QString, Connection *> files;
    return files;
}
}

QString canonicalPath(const QString &path)
{
    const QFileInfo fi(path);
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical;
}

void registerOpenFile(Connection &c)
{
    static const bool checkGiven = [] {
        vb::setFileInUseCheck(&db::fileInUse);
        return true;
    }();
    Q_UNUSED(checkGiven);
    openFiles().insert(c.canonical, &c);
}

void unregisterOpenFile(Connection &c)
{
    openFiles().remove(c.canonical, &c);
}

bool otherConnectionInTransaction(const Connection &c)
{
    const QString &file = c.waitFile.isEmpty() ? c.canonical : c.waitFile;
    if (file.isEmpty())
        return false;
    const auto all = openFiles().values(file);
    return std::any_of(all.begin(), all.end(), [&](const Connection *o) {
        return o != &c && o->handle && sqlite3_txn_state(o->handle, "main") != SQLITE_TXN_NONE;
    });
}

bool ownConnectionHolds(const Connection &c)
{
    if (c.canonical.isEmpty() || !c.handle)
        return false;
    const bool writing = sqlite3_txn_state(c.handle, "main") == SQLITE_TXN_WRITE;
    const auto all = openFiles().values(c.canonical);
    return std::any_of(all.begin(), all.end(), [&](const Connection *o) {
        if (o == &c || !o->handle)
            return false;
        const int state = sqlite3_txn_state(o->handle, "main");
        return state == SQLITE_TXN_WRITE || (state == SQLITE_TXN_READ && writing);
    });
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
