// The list while another process holds the archive whole (it commits a change too large for its cache):
// scrolling and clicking open at most one waiting window for each action and none from the painting of
// the grid; the rows that could not be read are not kept as empty rows, and they show their cards by
// themselves once the archive is free.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "common/Globali.h"
#include "list/Lista.h"
#include "platform/db/transaction.h"
#include "platform/forms/msgbox.h"
#include "tests/common/altro_processo.h"
#include "tests/common/archive_fixture.h"
#include "tests/common/attesa_utente.h"

namespace {

class ListaOccupataTest : public testutil::OpenArchiveTest
{
protected:
    // n cards: cognome C1..Cn, in one transaction.
    void aggiungiSchede(int n)
    {
        db::Database d = db::openDatabase(archivio);
        {
            db::WriteTransaction t(d);
            for (int i = 1; i <= n; ++i)
                testutil::aggiungiRiga(d, QStringLiteral("schedap"),
                                       {{QStringLiteral("cognome"), QStringLiteral("C%1").arg(i)},
                                        {QStringLiteral("nome"), QStringLiteral("N%1").arg(i)},
                                        {QStringLiteral("tipo"), 1}});
            t.commit();
        }
        d.close();
    }

    static int colonna(Lista &l, const QString &campo)
    {
        for (int c = 0; c < l.TDBGrid1->Columns().Count(); ++c)
            if (l.TDBGrid1->Columns(c).DataField().compare(campo, Qt::CaseInsensitive) == 0)
                return c;
        return -1;
    }
};

// Counts the paints of a widget.
struct Dipinti : QObject {
    int n = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++n;
        return false;
    }
};

TEST_F(ListaOccupataTest, ScrollingAndClickingWhileAnotherProcessHoldsTheArchiveAskOnceAndTheRowsFillOnceItIsFree)
{
    aggiungiSchede(600);
    Lista &l = Lista::instance();
    l.resize(1000, 700);
    l.Show();
    QCoreApplication::processEvents();
    vb::DataGrid &g = *l.TDBGrid1;
    const int cognome = colonna(l, QStringLiteral("cognome"));
    ASSERT_GE(cognome, 0);
    ASSERT_EQ(g.model()->index(0, cognome).data().toString(), QStringLiteral("C1"));
    l.TAscheda->setChecked(true);  // the card follows the list
    QCoreApplication::processEvents();

    testutil::UtenteCheSmette utente;
    testutil::Registro registro;
    for (int i = 0; i < 5; ++i)
        vb::MsgBoxScript::push(vb::vbOK);  // a refusal is answered, never waited for
    Dipinti dipinti;
    g.viewport()->installEventFilter(&dipinti);
    testutil::AltroProcesso altro(archivio, "UPDATE schedap SET nome = 'Y' WHERE id > 0",
                                  testutil::AltroProcesso::Esclusivo);
    ASSERT_TRUE(altro.tiene());

    // One drag of the scroll bar down over rows never read: no window at all, none from the painting.
    QScrollBar *barra = g.verticalScrollBar();
    barra->setSliderDown(true);
    for (int v = 20; v <= 400; v += 20) {
        barra->setSliderPosition(v);
        QCoreApplication::processEvents();
    }
    barra->setSliderDown(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(utente.finestre(), 0);
    const int primo = g.rowAt(0);
    const int righe = g.VisibleRows() - 1;
    ASSERT_GE(primo, 300);
    ASSERT_GE(righe, 5);
    EXPECT_GT(dipinti.n, 0);

    // A click on a row (the card follows): at most one window for it.
    utente.azzera();
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.visualRect(g.model()->index(primo + 2, cognome)).center());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_LE(utente.finestre(), 1);
    EXPECT_EQ(g.rowAt(0), primo);  // the rows stay: the row clicked is still there to click again

    // Released: the list paints again by itself within a second or so, reading every row it shows (the
    // test reads none meanwhile), and every row shown has its card.
    utente.azzera();
    dipinti.n = 0;
    const int lette = g.rowReads();
    ASSERT_TRUE(altro.fine('R'));
    EXPECT_TRUE(QTest::qWaitFor([&] { return g.rowReads() >= lette + righe; }, 3000));
    EXPECT_GT(dipinti.n, 0);
    for (int r = primo; r < primo + righe; ++r)
        EXPECT_EQ(g.model()->index(r, cognome).data().toString(), QStringLiteral("C%1").arg(r + 1)) << r;
    EXPECT_EQ(utente.finestre(), 0);
    EXPECT_FALSE(registro.testo().contains(QStringLiteral("paint"), Qt::CaseInsensitive))
        << registro.testo().toStdString();
}

}  // namespace

namespace {

// A filter typed while another process holds the archive whole, with a custom condition on: the user
// stops the one wait; the list says the filter could not be applied, keeps the rows it showed (its query,
// its cursor, the custom condition and the shared filter texts) and reads nothing again. Once the archive
// is free, the next key applies the filter with the custom condition.
TEST_F(ListaOccupataTest, AFilterThatCannotBeReadNowKeepsTheListShownAndItsCustomCondition)
{
    aggiungiSchede(30);
    Lista &l = Lista::instance();
    l.Show();
    QCoreApplication::processEvents();
    Globali::FiltroPers = QStringLiteral("nome <> \"N3\"");
    l.filtro();
    const QString fonte = l.Data1->recordSource();
    const QString cond = Globali::CondFiltro;
    ASSERT_EQ(l.Data1->recordset().recordCount(), 29);
    const int cognome = colonna(l, QStringLiteral("cognome"));
    ASSERT_GE(cognome, 0);

    {
        testutil::UtenteCheSmette utente;
        vb::MsgBoxScript::reset();
        for (int i = 0; i < 4; ++i)
            vb::MsgBoxScript::push(vb::vbOK);  // a box more than the one said is answered, never waited for
        testutil::AltroProcesso altro(archivio, "UPDATE schedap SET nome = nome WHERE id > 0",
                                      testutil::AltroProcesso::Esclusivo);
        ASSERT_TRUE(altro.tiene());
        l.Text1[cognome].setFocus();
        QTest::keyClick(&l.Text1[cognome], Qt::Key_C);
        QCoreApplication::processEvents();
        EXPECT_EQ(utente.finestre(), 1);  // the key's one wait; nothing read again after it
        const QList<vb::MsgBoxRecord> detti = vb::MsgBoxScript::log();
        ASSERT_EQ(detti.size(), 1);
        EXPECT_TRUE(detti.first().prompt.startsWith(QStringLiteral("Il filtro non può essere applicato:")))
            << detti.first().prompt.toStdString();
        EXPECT_EQ(l.Data1->recordSource(), fonte);
        ASSERT_FALSE(l.Data1->recordset().isNull());
        EXPECT_EQ(Globali::FiltroPers, QStringLiteral("nome <> \"N3\""));
        EXPECT_EQ(Globali::CondFiltro, cond);
        ASSERT_TRUE(altro.fine('R'));
    }
    vb::MsgBoxScript::reset();
    // Free again: the rows of the list shown before read as they are, and the filter goes in.
    EXPECT_EQ(l.Data1->recordset().recordCount(), 29);
    QTest::keyClick(&l.Text1[cognome], Qt::Key_2);
    QCoreApplication::processEvents();
    EXPECT_EQ(l.Data1->recordset().recordCount(), 11);  // C2, C20..C29 (N3 is C3)
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    Globali::FiltroPers.clear();
}

}  // namespace

namespace {

// A click on the "Cognome:" heading while another process holds the archive whole, the user stopping the
// wait: the refusal is said, the rows stay, and so does the sort. Once the archive is free, a click sorts
// ascending as a first click does; a click refused while the list is sorted ascending leaves it so, and
// the next click sorts descending.
TEST_F(ListaOccupataTest, ASortTheArchiveRefusedLeavesTheSortAsItWas)
{
    aggiungiSchede(12);
    Lista &l = Lista::instance();
    l.resize(1000, 700);
    l.Show();
    QCoreApplication::processEvents();
    const int cognome = colonna(l, QStringLiteral("cognome"));
    ASSERT_GE(cognome, 0);
    QHeaderView *testate = l.TDBGrid1->horizontalHeader();
    ASSERT_EQ(l.TDBGrid1->Columns(cognome).Caption(), QStringLiteral("Cognome:"));
    auto clicTestata = [&] {
        const QPoint dove(testate->sectionViewportPosition(cognome) + testate->sectionSize(cognome) / 2,
                          testate->height() / 2);
        QTest::mouseClick(testate->viewport(), Qt::LeftButton, {}, dove);
        QCoreApplication::processEvents();
    };
    auto primoCognome = [&] {
        return l.TDBGrid1->model()->index(0, cognome).data().toString();
    };
    // C1, C10, C11, C12, C2 .. C9 as text.
    ASSERT_EQ(primoCognome(), QStringLiteral("C1"));
    const struct {
        const char *nome;
        qint16 verso;  // the next click's, the archive free
        const char *primo;
    } giri[] = {{"refused on the unsorted list", 1, "C1"}, {"refused on the ascending list", 2, "C9"}};
    for (const auto &giro : giri) {
        SCOPED_TRACE(giro.nome);
        {
            // Stopped: the sort is the one before the click.
            testutil::UtenteCheSmette utente;
            vb::MsgBoxScript::reset();
            for (int i = 0; i < 3; ++i)
                vb::MsgBoxScript::push(vb::vbOK);
            testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
            ASSERT_TRUE(altro.tiene());
            const QString fonte = l.Data1->recordSource();
            const qint16 colonnaPrima = l.ColOrdine, versoPrima = l.VersoOrdine;
            clicTestata();
            EXPECT_EQ(utente.finestre(), 1);
            ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
            EXPECT_TRUE(vb::MsgBoxScript::log().first().prompt.startsWith(
                QStringLiteral("Il filtro non può essere applicato:")));
            EXPECT_EQ(l.Data1->recordSource(), fonte);
            EXPECT_EQ(l.ColOrdine, colonnaPrima);
            EXPECT_EQ(l.VersoOrdine, versoPrima);
            ASSERT_TRUE(altro.fine('R'));
        }
        vb::MsgBoxScript::reset();
        clicTestata();
        EXPECT_EQ(l.VersoOrdine, giro.verso);
        EXPECT_EQ(l.Data1->recordSource().contains(QStringLiteral(" desc")), giro.verso == 2);
        EXPECT_EQ(primoCognome(), QString::fromLatin1(giro.primo));
    }
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
}

}  // namespace
