#pragma once
// A statement prepared on an archive's own connection for one pass of a list tool, finalized at the end
// of its scope; failures raise VbError 3000 with SQLite's message.
#include <QString>

#include <sqlite3.h>

#include "platform/runtime/error.h"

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

    [[noreturn]] void errore() const { errore(QString::fromUtf8(sqlite3_errmsg(h))); }
    [[noreturn]] static void errore(const QString &messaggio)
    {
        throw VbError(QStringLiteral("Errore del database: %1.").arg(messaggio), 3000);
    }
    // Runs a statement that returns no rows and makes it ready for the next run.
    void esegui()
    {
        const int rc = sqlite3_step(s);
        const QString messaggio = rc == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            errore(messaggio);
    }
};

// A field name as an SQL identifier.
inline QString nomeSql(const QString &nome)
{
    QString q = nome;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}
