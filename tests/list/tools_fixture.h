#pragma once
// An archive of its own (a copy of the model) for every test, without the main window or a language
// file, and the tool windows closed at the end.
#include <gtest/gtest.h>

#include <QFile>

#include <sqlite3.h>
#include <utility>

#include "list/CercaDoppi.h"
#include "list/Xstampa.h"
#include "platform/db/db.h"
#include "platform/forms/forms.h"
#include "platform/forms/msgbox.h"
#include "common/Globali.h"
#include "tests/common/archive_fixture.h"

struct ArchivioFixture : testutil::ArchiveTest {
    void TearDown() override
    {
        CercaDoppi::unload();
        Xstampa::unload();
        ArchiveTest::TearDown();
    }

    // Adds a card with these fields; answers its id.
    int scheda(const testutil::Campi &campi) const { return int(aggiungi(campi)); }
    // One field of a card.
    QVariant campo(int id, const char *nome) const { return valore(id, QString::fromUtf8(nome)); }

    QList<int> marcate() const
    {
        QList<int> out;
        for (const qint64 id : ids(QStringLiteral("select id from schedap where doppio = -1 order by id")))
            out << int(id);
        return out;
    }

    void esegui(const QString &sql) const
    {
        db::Database d = db::openDatabase(archivio);
        d.execute(sql);
        d.close();
    }

    // A card that cannot be written: every change of it fails with "scheda bloccata".
    void blocca(int id) const
    {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(archivio).constData(), &h), SQLITE_OK);
        const QByteArray sql = QStringLiteral("CREATE TRIGGER blocco BEFORE UPDATE ON schedap WHEN NEW.id = %1 "
                                              "BEGIN SELECT RAISE(ABORT, 'scheda bloccata'); END")
                                   .arg(id)
                                   .toUtf8();
        EXPECT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        sqlite3_close(h);
    }

    // Runs SQL on the archive straight through SQLite, past the database layer's checks (to store what
    // another tool could have stored: a year with a fraction).
    void grezzo(const QString &sql) const
    {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(archivio).constData(), &h), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        sqlite3_close(h);
    }

    // Whether another connection can write the archive (no transaction left open).
    bool scrivibile() const
    {
        return tryStep([&] {
            db::Database d = db::openDatabase(archivio);
            d.execute(QStringLiteral("update schedap set istanze = istanze where id = 0"));
            d.close();
        });
    }

    static QStringList messaggi() { return testutil::messaggi(); }
};
