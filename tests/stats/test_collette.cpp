// The collections window: the council conditions and what they select, the count per country into
// colle.mdb, the totals, a council with adherents only, cards without a country, and the workbook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "stats/Collette.h"
#include "tests/common/archive_fixture.h"

namespace {

using testutil::Campi;

class ColletteTest : public testutil::WorkbookTest
{
protected:
    void TearDown() override
    {
        Collette::unload();
        WorkbookTest::TearDown();
    }

    // A card of a council: tipo 1 structure, 2 adherent; paese invalid leaves it empty.
    void scheda(const QString &consiglio, const QVariant &paese, int tipo = 1) const
    {
        Campi c = {{QStringLiteral("consiglio"), consiglio}, {QStringLiteral("tipo"), tipo}};
        if (paese.isValid())
            c << std::make_pair(QStringLiteral("paese"), paese);
        aggiungi(c);
    }

    // The window with the list open on the archive (the council list loaded).
    Collette &finestra()
    {
        Lista::instance().Show();
        Collette &c = Collette::instance();
        c.Show();
        return c;
    }

    static void conta(Collette &c, const QString &consiglio, int delimitazione = 0)
    {
        c.Combo1->setCurrentIndex(delimitazione);
        c.TEXT17->setCurrentIndex(c.TEXT17->findText(consiglio));
        ASSERT_GT(c.TEXT17->currentIndex(), 0) << consiglio.toStdString();
        c.TEXT17_Click();
    }

    QString colle() const { return file(QStringLiteral("lingua/colle.mdb")); }

    void importo(int npaese, double valore) const
    {
        db::Database d = db::openDatabase(colle());
        d.execute(QStringLiteral("update dati set importo = %1 where npaese = %2").arg(valore).arg(npaese));
        d.close();
    }

    // The rows the grid shows: "name|code|count|amount".
    static QStringList griglia(Collette &c)
    {
        QStringList out;
        for (db::Recordset rs = c.Data2->recordset().clone(); !rs.eof(); rs.moveNext())
            out << QStringList{rs.value(QStringLiteral("Paese")).toString(), rs.value(QStringLiteral("npaese")).toString(),
                               rs.value(QStringLiteral("numero")).toString(), rs.value(QStringLiteral("importo")).toString()}
                       .join(u'|');
        out.sort();
        return out;
    }

    static QStringList totali(Collette &c)
    {
        return {c.sidbEdit1->text(), c.sidbEdit2->text(), c.sidbEdit3->text(), c.sidbEdit4->text()};
    }

    // The councils of the archive that a condition selects.
    QStringList selezionati(const QString &condizione) const
    {
        QStringList out;
        for (const QVariantList &r :
             testutil::righe(archivio, QStringLiteral("select * from schedap where tipo = 1") + condizione +
                                           QStringLiteral(" order by consiglio")))
            out << r.at(26).toString();
        return out;
    }
};

TEST_F(ColletteTest, ConditionsOfTheTwoDelimitations)
{
    EXPECT_EQ(Collette::condizione(QStringLiteral("12-AB"), 0),
              QStringLiteral(" and (consiglio = \"12-AB\" or consiglio like \"*-12-AB*\")"));
    EXPECT_EQ(Collette::condizione(QStringLiteral("12-ab"), 1),
              QStringLiteral(" and (consiglio = \"12-ab\" or (InStr(UCase(consiglio), \"12-AB\") <> 0 and "
                             "right(consiglio,3)= \"-ab\" and ASC(LEFT(RIGHT(LEFT(consiglio,abs(LEN(consiglio) - "
                             "5)),2),1)) <= 57))"));
    // A quote in a code stays inside its literal.
    EXPECT_EQ(Collette::condizione(QStringLiteral("A\"B"), 0),
              QStringLiteral(" and (consiglio = \"A\"\"B\" or consiglio like \"*-A\"\"B*\")"));

    for (const char *c : {"12-AB", "3-12-AB", "3-AB", "C-12-AB", "D-AB", "12-D-AB", "AB"})
        scheda(QString::fromUtf8(c), 1);
    EXPECT_EQ(selezionati(Collette::condizione(QStringLiteral("12-AB"), 0)), (QStringList{"12-AB", "3-12-AB", "C-12-AB"}));
    // Numbered units under AB and everything inside them; not the lettered ones.
    EXPECT_EQ(selezionati(Collette::condizione(QStringLiteral("AB"), 1)),
              (QStringList{"12-AB", "3-12-AB", "3-AB", "AB", "C-12-AB"}));

    // The pattern characters of a code match only themselves.
    for (const char *c : {"X*", "3-X*", "3-XYZ", "A[B", "2-A[B", "Q?", "4-QR", "N#", "5-N1"})
        scheda(QString::fromUtf8(c), 1);
    EXPECT_EQ(selezionati(Collette::condizione(QStringLiteral("X*"), 0)), (QStringList{"3-X*", "X*"}));
    EXPECT_EQ(selezionati(Collette::condizione(QStringLiteral("A[B"), 0)), (QStringList{"2-A[B", "A[B"}));
    EXPECT_EQ(selezionati(Collette::condizione(QStringLiteral("Q?"), 0)), (QStringList{"Q?"}));
    EXPECT_EQ(selezionati(Collette::condizione(QStringLiteral("N#"), 0)), (QStringList{"N#"}));
}

TEST_F(ColletteTest, CountsStructureCardsPerCountryAndTotalsTheAmounts)
{
    for (int i = 0; i < 5; ++i)
        scheda(QStringLiteral("1-ROMA"), 3);
    scheda(QStringLiteral("2-1-ROMA"), 7);
    scheda(QStringLiteral("2-1-ROMA"), 7);
    scheda(QStringLiteral("1-ROMA"), 9, 2);  // an adherent
    scheda(QStringLiteral("5-MILANO"), 3);
    scheda(QStringLiteral("5-MILANO"), 4);
    Collette &c = finestra();
    EXPECT_EQ(c.TDBGrid1->ApproxCount(), 0);  // opening counts nothing
    EXPECT_TRUE(c.List1->count() > 7);
    const QString paese3 = c.List1->item(3)->text(), paese7 = c.List1->item(7)->text();

    conta(c, QStringLiteral("1-ROMA"));
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(griglia(c), (QStringList{paese3 + "|3|5|", paese7 + "|7|2|"}));
    EXPECT_EQ(c.Vai->value(), 7);
    EXPECT_EQ(totali(c), (QStringList{"0", "0", "0", "0"}));
    importo(3, 10);
    importo(7, 20);
    QTest::mouseClick(c.Command1, Qt::LeftButton);
    EXPECT_EQ(totali(c), (QStringList{"90", "22.5", "45", "67.5"}));

    // Another council keeps the amount of a country both share; rows of other countries keep theirs.
    conta(c, QStringLiteral("5-MILANO"));
    EXPECT_EQ(griglia(c), (QStringList{paese3 + "|3|1|10", c.List1->item(4)->text() + "|4|1|"}));
    EXPECT_EQ(totali(c).at(0), QStringLiteral("10"));
    EXPECT_EQ(testutil::conta(colle(), QStringLiteral("dati")), 3);

    // Switching the delimitation recounts the council shown at once.
    c.TEXT17->setCurrentIndex(c.TEXT17->findText(QStringLiteral("1-ROMA")));
    c.Combo1->setCurrentIndex(1);
    EXPECT_EQ(griglia(c), (QStringList{paese3 + "|3|5|10", paese7 + "|7|2|20"}));
    EXPECT_EQ(totali(c).at(0), QStringLiteral("90"));
}

TEST_F(ColletteTest, AdherentsOnlyGiveAnEmptyGridAndCardsWithoutACountryCountUnderZero)
{
    scheda(QStringLiteral("8-SOLI"), 3, 2);
    scheda(QStringLiteral("9-SENZA"), QVariant());
    scheda(QStringLiteral("9-SENZA"), 0);
    scheda(QStringLiteral("9-SENZA"), 2);
    Collette &c = finestra();
    conta(c, QStringLiteral("8-SOLI"));
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(c.TDBGrid1->ApproxCount(), 0);
    EXPECT_EQ(totali(c), (QStringList{"0", "0", "0", "0"}));
    EXPECT_EQ(testutil::conta(colle(), QStringLiteral("dati")), 0);

    conta(c, QStringLiteral("9-SENZA"));
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(griglia(c), (QStringList{c.List1->item(2)->text() + "|2|1|", "|0|2|"}));
}

TEST_F(ColletteTest, AmountsStayClearOfTheScrollBarAndEscCloses)
{
    for (int paese = 1; paese <= 30; ++paese)
        scheda(QStringLiteral("1-ROMA"), paese);
    Collette &c = finestra();
    QPointer<Collette> finestra(&c);
    conta(c, QStringLiteral("1-ROMA"));
    ASSERT_EQ(c.TDBGrid1->ApproxCount(), 30);
    QCoreApplication::processEvents();
    ASSERT_TRUE(c.TDBGrid1->verticalScrollBar()->isVisible());
    const int fine = c.TDBGrid1->columnViewportPosition(2) + c.TDBGrid1->columnWidth(2);
    EXPECT_LE(fine, c.TDBGrid1->viewport()->width());
    EXPECT_FALSE(c.TDBGrid1->horizontalScrollBar()->isVisible());
    // Every country name, as the count stores it, fits its column.
    const QFontMetrics celle(c.TDBGrid1->font());
    for (int i = 1; i < c.List1->count(); ++i)
        EXPECT_LE(celle.horizontalAdvance(c.List1->item(i)->text().left(20)), c.TDBGrid1->columnWidth(0) - 6)
            << c.List1->item(i)->text().toStdString();
    // Nothing overlaps: the totals and the buttons stand right of the grid, inside the window.
    for (QWidget *w : {static_cast<QWidget *>(c.Frame1), static_cast<QWidget *>(c.SSCommand1)}) {
        EXPECT_GE(w->x(), c.TDBGrid1->geometry().right());
        EXPECT_LE(w->geometry().right(), c.width());
    }

    // Esc in a cell being typed drops the typing and leaves the window open; Esc then closes it.
    c.TDBGrid1->setFocus();
    c.TDBGrid1->setCurrentIndex(c.TDBGrid1->model()->index(0, 2));
    QTest::keyClick(c.TDBGrid1, Qt::Key_F2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_5);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    flush();
    ASSERT_FALSE(finestra.isNull());
    EXPECT_FALSE(c.isUnloaded());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : c.TDBGrid1, Qt::Key_Escape);
    flush();
    EXPECT_TRUE(finestra.isNull() || finestra->isUnloaded());
}

TEST_F(ColletteTest, TheCouncilDropDownShowsAPageOfManyCouncils)
{
    for (int i = 0; i < 200; ++i)
        scheda(QStringLiteral("%1-ROMA").arg(i), 3);
    Lista::instance().Show();
    ASSERT_GE(Globali::NumConsigli, 200);
    Collette &c = finestra();
    c.TEXT17->showPopup();
    QCoreApplication::processEvents();
    QWidget *tendina = c.TEXT17->view()->window();
    ASSERT_TRUE(tendina->isVisible());
    const int riga = c.TEXT17->view()->sizeHintForRow(1);
    EXPECT_LE(tendina->height(), 22 * riga);
    c.TEXT17->hidePopup();
}

TEST_F(ColletteTest, WorkbookListsTheCountriesAndTheTotals)
{
    for (int i = 0; i < 3; ++i)
        scheda(QStringLiteral("1-ROMA"), 3);
    scheda(QStringLiteral("1-ROMA"), 7);
    Collette &c = finestra();
    QTest::mouseClick(c.SSCommand1, Qt::LeftButton);  // before any count: header and totals
    ASSERT_EQ(aperti.size(), 1);
    {
        xl::Workbook libro = xl::Workbook::open(aperti.at(0));
        xl::Worksheet &f = libro.activeSheet();
        EXPECT_EQ(f.value(1, 4).toString(), QStringLiteral("Totale"));
        EXPECT_EQ(f.style(1, 1).fillIndex.value_or(0), 8);
        EXPECT_EQ(f.value(2, 3).toString(), QStringLiteral("Totale:"));
        EXPECT_EQ(f.value(5, 3).toString(), QStringLiteral("Totale(3/4):"));
        EXPECT_EQ(f.style(2, 1).fillIndex.value_or(0), 6);
    }

    conta(c, QStringLiteral("1-ROMA"));
    importo(3, 10);
    QTest::mouseClick(c.Command1, Qt::LeftButton);
    QTest::mouseClick(c.SSCommand1, Qt::LeftButton);
    ASSERT_EQ(aperti.size(), 2);
    xl::Workbook libro = xl::Workbook::open(aperti.at(1));
    xl::Worksheet &f = libro.activeSheet();
    EXPECT_EQ(f.value(2, 1).toString(), c.List1->item(3)->text());
    EXPECT_DOUBLE_EQ(f.value(2, 2).toDouble(), 3);
    EXPECT_DOUBLE_EQ(f.value(2, 3).toDouble(), 10);
    EXPECT_DOUBLE_EQ(f.value(2, 4).toDouble(), 30);
    EXPECT_EQ(f.value(3, 1).toString(), c.List1->item(7)->text());
    EXPECT_FALSE(f.value(3, 4).isValid());  // no amount
    EXPECT_EQ(f.value(4, 3).toString(), QStringLiteral("Totale:"));
    EXPECT_DOUBLE_EQ(f.value(4, 4).toDouble(), 30);
    EXPECT_DOUBLE_EQ(f.value(5, 4).toDouble(), 7.5);
    EXPECT_DOUBLE_EQ(f.value(7, 4).toDouble(), 22.5);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
}

// A country code the collections table cannot hold stops the count: no country of it is stored.
TEST_F(ColletteTest, AFailingCountStoresNothing)
{
    scheda(QStringLiteral("1-ROMA"), 3);
    scheda(QStringLiteral("1-ROMA"), 40000);
    Collette &c = finestra();
    conta(c, QStringLiteral("1-ROMA"));
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(testutil::conta(colle(), QStringLiteral("dati")), 0);
    EXPECT_EQ(c.TDBGrid1->ApproxCount(), 0);
    EXPECT_EQ(totali(c).at(0), QStringLiteral("0"));
}

// The program installed by another user: its folder cannot be written, so colle.mdb cannot be made
// there. The user is told once, naming the folder and the reason; the counts then go into a copy of
// the user's own, and the totals are worked out from them.
TEST_F(ColletteTest, AProgramFolderThatCannotBeWrittenIsSaidOnceAndTheTotalsAreWorkedOut)
{
    for (int i = 0; i < 3; ++i)
        scheda(QStringLiteral("1-ROMA"), 3);
    scheda(QStringLiteral("1-ROMA"), 7);
    const QString lingua = file(QStringLiteral("lingua"));
    ASSERT_TRUE(QDir().mkpath(lingua));
    const testutil::ScritturaDaUtente utente;
    const QFile::Permissions prima = QFile::permissions(lingua);
    ASSERT_TRUE(QFile::setPermissions(lingua, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    vb::MsgBoxScript::reset();
    Collette &c = finestra();
    conta(c, QStringLiteral("1-ROMA"));
    const QList<vb::MsgBoxRecord> log = vb::MsgBoxScript::log();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.at(0).prompt.startsWith(
        QStringLiteral("Impossibile creare il file di lavoro 'colle.mdb': non si può scrivere nella cartella '")
        + QDir::toNativeSeparators(QFileInfo(lingua).absoluteFilePath()) + QStringLiteral("' (permesso negato).")))
        << log.at(0).prompt.toStdString();
    EXPECT_FALSE(QFile::exists(colle()));
    EXPECT_EQ(griglia(c), (QStringList{c.List1->item(3)->text() + "|3|3|", c.List1->item(7)->text() + "|7|1|"}));
    {
        db::Database d = db::openDatabase(c.Data2->databaseName());
        d.execute(QStringLiteral("update dati set importo = 10 where npaese = 3"));
        d.execute(QStringLiteral("update dati set importo = 20 where npaese = 7"));
        d.close();
    }
    QTest::mouseClick(c.Command1, Qt::LeftButton);
    EXPECT_EQ(totali(c), (QStringList{"50", "12.5", "25", "37.5"}));
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
    // The copy goes with the window.
    const QString copia = QFileInfo(c.Data2->databaseName()).absolutePath();
    EXPECT_TRUE(QFileInfo::exists(copia));
    Collette::unload();
    EXPECT_FALSE(QFileInfo::exists(copia));
    ASSERT_TRUE(QFile::setPermissions(lingua, prima));
}

}  // namespace
