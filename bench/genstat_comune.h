#pragma once
// What the statistics benchmarks share: plain SQLite rows handed to a function, a text column, a quoted
// literal, and the windows closed between runs.
#include <QCoreApplication>
#include <QString>

#include <sqlite3.h>

#include "cards/Sch_loc.h"
#include "list/Lista.h"
#include "platform/runtime/error.h"
#include "stats/GenSTAT.h"

namespace bench {

// Runs a query and hands every row's columns to `riga`.
template <class F>
void rawRows(sqlite3 *h, const QString &sql, F &&riga)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
        throw VbError(QString::fromUtf8(sqlite3_errmsg(h)) + QStringLiteral(": ") + sql.left(200));
    while (sqlite3_step(s) == SQLITE_ROW)
        riga(s);
    sqlite3_finalize(s);
}

inline QString testo(sqlite3_stmt *s, int i)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}

inline QString quota(const QString &t)
{
    QString q = t;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

inline void chiudiStatistiche()
{
    GenSTAT::unload();
    Sch_loc::unload();
    Lista::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace bench
