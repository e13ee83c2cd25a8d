// The list under the windows opened over it: the registers (which purge their rows without a council
// through a connection of their own), the card, the print window and the census view. While they are
// open the list's grid still reads and paints every row it shows, with the values it showed before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <functional>

#include "cards/Sch_Mat.h"
#include "cards/Sch_loc.h"
#include "cards/Scheda.h"
#include "list/Lista.h"
#include "list/Xstampa.h"
#include "platform/forms/forms.h"
#include "shell/ChedataX.h"
#include "stats/Vdati.h"
#include "tests/common/archive_fixture.h"

namespace {

using testutil::aggiungiRiga;
using testutil::conta;

class ListaCopertaTest : public testutil::OpenArchiveTest
{
protected:
    void TearDown() override
    {
        Sch_loc::unload();
        Sch_Mat::unload();
        Xstampa::unload();
        Vdati::unload();
        OpenArchiveTest::TearDown();
    }

    // The texts of the cells of the rows the grid shows, row by row, read afresh from the archive.
    static QList<QStringList> righeMostrate(Lista &l)
    {
        vb::DataGrid &g = *l.TDBGrid1;
        g.Refresh();  // the rows are read again through the grid's clone
        QList<QStringList> out;
        const int primo = g.rowAt(0);
        for (int r = primo; r >= 0 && r < primo + g.VisibleRows() && r < g.model()->rowCount(); ++r) {
            QStringList celle;
            for (int c = 0; c < g.model()->columnCount(); ++c)
                if (!g.isColumnHidden(c))
                    celle << g.model()->index(r, c).data().toString();
            out << celle;
        }
        return out;
    }

    // The visible rows whose cell in the first two columns is painted without any text.
    static QList<int> righeVuoteDipinte(Lista &l)
    {
        vb::DataGrid &g = *l.TDBGrid1;
        const QImage img = g.viewport()->grab().toImage();
        QList<int> vuote;
        const int primo = g.rowAt(0);
        for (int r = primo; r >= 0 && r < primo + g.VisibleRows() - 1; ++r) {
            bool scritto = false;
            for (int c = 0; c < 2; ++c) {
                const QRect cella = g.visualRect(g.model()->index(r, c)).adjusted(2, 2, -2, -2) & img.rect();
                for (int y = cella.top(); y <= cella.bottom() && !scritto; ++y)
                    for (int x = cella.left(); x <= cella.right() && !scritto; ++x)
                        scritto = qGray(img.pixel(x, y)) < 96;
            }
            if (!scritto)
                vuote << r;
        }
        return vuote;
    }
};

TEST_F(ListaCopertaTest, ListKeepsItsRowsUnderTheWindowsOpenedOverIt)
{
    for (int i = 1; i <= 80; ++i)
        aggiungi({{QStringLiteral("cognome"), QStringLiteral("C%1").arg(i)},
                  {QStringLiteral("nome"), QStringLiteral("N%1").arg(i)},
                  {QStringLiteral("tipo"), 1 + i % 2}});
    Lista &l = Lista::instance();
    l.resize(1000, 700);
    l.Show();
    QCoreApplication::processEvents();
    l.TDBGrid1->setFirstRow(l.TDBGrid1->RowBookmark(0) + 30);  // rows in the middle of the list
    QCoreApplication::processEvents();
    const QList<QStringList> prima = righeMostrate(l);
    ASSERT_GE(prima.size(), 10);
    ASSERT_TRUE(righeVuoteDipinte(l).isEmpty());

    // What the list shows while a window is over it.
    QList<QStringList> durante;
    QList<int> vuote;
    auto guarda = [&] {
        durante = righeMostrate(l);
        vuote = righeVuoteDipinte(l);
    };
    // Rows without a council, which the registers delete when they load.
    auto senzaConsiglio = [&](const QString &tabella) {
        aggiungiRiga(archivio, tabella, {{QStringLiteral("consiglio"), QVariant()}});
        aggiungiRiga(archivio, tabella, {{QStringLiteral("consiglio"), QString()}});
        aggiungiRiga(archivio, tabella, {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}});
    };
    auto modale = [&](QPushButton *bottone) {
        vb::ModalScript::push([&](QWidget &w) {
            QCoreApplication::processEvents();
            guarda();
            w.close();
        });
        QTest::mouseClick(bottone, Qt::LeftButton);
    };
    struct Caso {
        const char *finestra;
        std::function<void()> apri;
    };
    const Caso casi[] = {
        {"Sch_loc",
         [&] {
             senzaConsiglio(QStringLiteral("locali"));
             modale(l.SSCommand1);
             EXPECT_EQ(conta(archivio, QStringLiteral("locali")), 1);  // the purge did run
         }},
        {"Sch_Mat",
         [&] {
             senzaConsiglio(QStringLiteral("materiali"));
             modale(l.SSCommand3);
             EXPECT_EQ(conta(archivio, QStringLiteral("materiali")), 1);
         }},
        {"Scheda",
         [&] {
             l.TAscheda->setChecked(true);
             ASSERT_TRUE(Scheda::isLoaded());
             QCoreApplication::processEvents();
             guarda();
             l.TAscheda->setChecked(false);
         }},
        {"Xstampa", [&] { modale(l.SSCommand6); }},
        {"Vdati",
         [&] {
             vb::ModalScript::push([](QWidget &w) {
                 QTest::mouseClick(dynamic_cast<ChedataX &>(w).Command1, Qt::LeftButton);
             });
             QTest::mouseClick(l.SSCommand7, Qt::LeftButton);
             ASSERT_TRUE(Vdati::isLoaded());
             QCoreApplication::processEvents();
             guarda();
             Vdati::unload();
         }},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.finestra);
        durante.clear();
        vuote = {-1};
        vb::ModalScript::reset();
        c.apri();
        EXPECT_EQ(durante, prima);
        EXPECT_TRUE(vuote.isEmpty()) << vuote.size() << " rows painted empty";
        QCoreApplication::processEvents();
        EXPECT_EQ(righeMostrate(l), prima);
    }
}

}  // namespace
