#pragma once
// A statement prepared on an archive's own connection for one pass of a list tool, finalized at the end
// of its scope; failures raise the database layer's own errors (db::failNative).
#include <QString>

#include <sqlite3.h>

#include "platform/db/db.h"

struct Istruzione {
    sqlite3 *h = nullptr;
    sqlite3_stmt *s = nullptr;

    Istruzione(sqlite3 *db, const QString &sql) : h(db)
    {
        const QByteArray testo = sql.toUtf8();
        if (sqlite3_prepare_v2(h, testo.constData(), -1, &s, nullptr) != SQLITE_OK)
            errore();
    }
    Istruzione(const Istruzione &) = delete;
    Istruzione &operator=(const Istruzione &) = delete;
    ~Istruzione() { sqlite3_finalize(s); }

    // The last failure on the connection (a reset statement keeps it).
    [[noreturn]] void errore() const { db::failNative(h, sqlite3_extended_errcode(h)); }
    // Runs a statement that returns no rows and makes it ready for the next run.
    void esegui()
    {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            db::failNative(h, rc);
    }
};

// A field name as an SQL identifier.
inline QString nomeSql(const QString &nome)
{
    QString q = nome;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}
