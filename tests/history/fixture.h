#pragma once
// The structure history on an archive of its own: the list open on it, helpers that add followed
// councils and quarter rows, and the workbooks written into a folder of the test.
#include <gtest/gtest.h>

#include <QDate>
#include <QStringList>

#include "history/TotStru.h"
#include "history/VAcons.h"
#include "list/Lista.h"
#include "platform/forms/msgbox.h"
#include "platform/xlsx/xlsx.h"
#include "tests/common/archive_fixture.h"

class StoricoTest : public testutil::WorkbookTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WorkbookTest::SetUp());
        Lista::instance().Show();
    }

    void TearDown() override
    {
        VAcons::unload();
        TotStru::unload();
        WorkbookTest::TearDown();
    }

    // A followed council.
    void consiglio(const QString &codice) const
    {
        testutil::aggiungiRiga(archivio, QStringLiteral("testa"), {{QStringLiteral("consiglio"), codice}});
    }
    // A quarter row; an invalid count leaves numero empty.
    void trimestre(const QString &codice, const QDate &data, const QVariant &numero = QVariant()) const
    {
        testutil::Campi c = {{QStringLiteral("consiglio"), codice}, {QStringLiteral("data"), data}};
        if (numero.isValid())
            c << std::make_pair(QStringLiteral("numero"), numero);
        testutil::aggiungiRiga(archivio, QStringLiteral("liste"), c);
    }
    // The stored quarter rows of a code (exact, letter case included) as "dd/mm/yyyy=n".
    QStringList righeListe(const QString &codice) const
    {
        QStringList out;
        for (const QVariantList &r : testutil::righe(archivio, QStringLiteral("select * from liste order by data, id")))
            if (r.at(0).toString() == codice)
                out << r.at(1).toDate().toString(QStringLiteral("dd/MM/yyyy")) + u'=' + r.at(2).toString();
        return out;
    }
    QStringList codiciTesta() const
    {
        QStringList out;
        for (const QVariantList &r : testutil::righe(archivio, QStringLiteral("select * from testa order by id")))
            out << r.at(0).toString();
        return out;
    }

    static TotStru &finestra()
    {
        TotStru &t = TotStru::instance();
        t.Show();
        return t;
    }
    static QStringList messaggi() { return testutil::messaggi(); }
    static QStringList voci(const QComboBox *c)
    {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }
};
