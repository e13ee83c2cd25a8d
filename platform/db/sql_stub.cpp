// Temporary stand-in for the dialect translator: passes SQL through unchanged.
#include "platform/db/sql.h"

#include <sqlite3.h>

namespace db {

// Rewrites only "delete * from", in any letter case, into "delete from"; every other text reaches
// SQLite as written.
QString translateSql(const QString &sql)
{
    QString s = sql;
    s.replace(QLatin1String("delete * from"), QLatin1String("delete from"), Qt::CaseInsensitive);
    return s;
}

QString translateCondition(const QString &condition)
{
    return condition;
}

// Orders texts by Qt's case-insensitive comparison, so "ABC" and "abc" compare equal.
int compareText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive);
}

// SQLite passes each text with its byte length, so each side is read as exactly that many UTF-8
// bytes.
static int collate(void *, int la, const void *a, int lb, const void *b)
{
    return compareText(QString::fromUtf8(static_cast<const char *>(a), la),
                       QString::fromUtf8(static_cast<const char *>(b), lb));
}

void installFunctions(sqlite3 *connection)
{
    // Registers the comparison under kTextCollation, so columns and literals that name it resolve
    // on this connection.
    sqlite3_create_collation(connection, kTextCollation, SQLITE_UTF8, nullptr, collate);
}

}  // namespace db
