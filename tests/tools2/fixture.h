#pragma once
// An archive of its own (a copy of the model) for every test, the program folder and the platform hooks
// reset, and the tool windows closed at the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <initializer_list>
#include <sqlite3.h>
#include <utility>

#include "list/CercaDoppi.h"
#include "list/Xstampa.h"
#include "platform/db/db.h"
#include "platform/files.h"
#include "platform/forms.h"
#include "platform/msgbox.h"
#include "shell/Globali.h"
#include "tests/common/testutil.h"

struct ArchivioFixture : ::testing::Test {
    QTemporaryDir cartella;
    QString archivio;

    void SetUp() override
    {
        ASSERT_TRUE(cartella.isValid());
        archivio = cartella.filePath(QStringLiteral("archivio.mdb"));
        ASSERT_TRUE(QFile::copy(testutil::programDir() + QStringLiteral("/model.mdp"), archivio));
        QFile::setPermissions(archivio, QFile::ReadOwner | QFile::WriteOwner);
        vb::setAppPathForTests(cartella.path());
        Globali::PercorsoDB = archivio;
        Globali::FileLingua.clear();
        vb::MsgBoxScript::reset();
        vb::ModalScript::reset();
    }

    void TearDown() override
    {
        CercaDoppi::unload();
        Xstampa::unload();
        flush();
        vb::MsgBoxScript::reset();
        vb::ModalScript::reset();
        vb::setAppPathForTests(QString());
    }

    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    using Campi = std::initializer_list<std::pair<const char *, QVariant>>;

    // Adds a card with these fields; answers its id.
    int scheda(Campi campi)
    {
        db::Database d = db::openDatabase(archivio);
        db::Recordset rs = d.openRecordset(QStringLiteral("schedap"));
        rs.addNew();
        for (const auto &[campo, valore] : campi)
            rs.setValue(QString::fromUtf8(campo), valore);
        rs.update();
        rs.setBookmark(rs.lastModified());
        const int id = rs.value(QStringLiteral("id")).toInt();
        d.close();
        return id;
    }

    // One field of a card.
    QVariant campo(int id, const char *nome) const
    {
        db::Database d = db::openDatabase(archivio);
        db::Recordset rs = d.openRecordset(QStringLiteral("select * from schedap where id = %1").arg(id));
        const QVariant v = rs.eof() ? QVariant() : rs.value(QString::fromUtf8(nome));
        d.close();
        return v;
    }

    // The ids a query answers, in its order.
    QList<int> ids(const QString &sql) const
    {
        QList<int> out;
        db::Database d = db::openDatabase(archivio);
        db::Recordset rs = d.openRecordset(sql);
        for (; !rs.eof(); rs.moveNext())
            out << rs.value(QStringLiteral("id")).toInt();
        d.close();
        return out;
    }

    QList<int> marcate() const { return ids(QStringLiteral("select id from schedap where doppio = -1 order by id")); }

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

    // Whether another connection can write the archive (no transaction left open).
    bool scrivibile() const
    {
        return tryStep([&] {
            db::Database d = db::openDatabase(archivio);
            d.execute(QStringLiteral("update schedap set istanze = istanze where id = 0"));
            d.close();
        });
    }

    static QStringList messaggi()
    {
        QStringList out;
        for (const vb::MsgBoxRecord &r : vb::MsgBoxScript::log())
            out << r.prompt;
        return out;
    }
};
