// The duplicate search window: marks, results, stop, close during the search, delete, print, criteria.
#include "tests/list/tools_fixture.h"

#include <QSet>
#include <QTest>

#include <algorithm>

#include "platform/forms/forms_util.h"
#include "platform/runtime/vb.h"

namespace {

enum Criterio { Nome = 0, Cognome = 1, Anno = 2, Indirizzo = 3, Telefono = 4 };

void spunta(CercaDoppi &f, std::initializer_list<int> criteri)
{
    for (int i : criteri)
        f.List1->item(i)->setCheckState(Qt::Checked);
}

void attiva(CercaDoppi &f) { QTest::mouseClick(f.Command1, Qt::LeftButton); }

CercaDoppi &finestra()
{
    CercaDoppi &f = CercaDoppi::instance();
    f.Show();
    return f;
}

}  // namespace

using CercaDoppiTest = ArchivioFixture;

// Case and Null as the search compares them, through the menu's road (a modal window).
TEST_F(CercaDoppiTest, MarksCardsThatAgreeWithoutRegardToCaseAndNeverOnNull)
{
    const int rossi1 = scheda({{"cognome", "Rossi"}, {"tel", "061"}});
    const int zeta = scheda({{"cognome", "Zeta"}, {"tel", "1"}, {"doppio", true}});  // an old mark
    const int rossi2 = scheda({{"cognome", "ROSSI"}, {"tel", "061"}});
    scheda({{"cognome", "Verdi"}});  // two Null telephones of one surname
    const int rossi3 = scheda({{"cognome", "rossi"}, {"tel", "061"}});
    scheda({{"cognome", "Verdi"}});
    const int blank = scheda({{"cognome", "Rossi "}, {"tel", "061"}});  // a trailing blank
    const int neri1 = scheda({{"cognome", "Neri"}, {"tel", ""}});  // two empty texts agree
    const int neri2 = scheda({{"cognome", "NERI"}, {"tel", ""}});

    bool visto = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto &f = static_cast<CercaDoppi &>(w);
        visto = true;
        ASSERT_EQ(f.List1->count(), 5);
        EXPECT_EQ(f.List1->item(Anno)->text(), QStringLiteral("Anno di Nascita"));
        spunta(f, {Telefono, Cognome});  // taken top to bottom whatever the order of ticking
        attiva(f);
        EXPECT_EQ(f.Data1->recordSource(), QStringLiteral("select * from SCHEDAP where doppio = -1 order By cognome, tel"));
        EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 5"));
        EXPECT_EQ(f.TDBGrid1->ApproxCount(), 5);
        EXPECT_TRUE(f.Command2->isEnabled());
        EXPECT_TRUE(f.Command1->isEnabled());
        EXPECT_TRUE(f.InterrompiBB->isHidden());
        EXPECT_EQ(f.vai->value(), 8);  // eight comparisons over nine cards
        QTest::mouseClick(f.Command3, Qt::LeftButton);
    });
    CercaDoppi::instance().Show(vb::vbModal);
    flush();
    EXPECT_TRUE(visto);
    EXPECT_FALSE(CercaDoppi::isLoaded());
    EXPECT_EQ(marcate(), (QList<int>{rossi1, rossi2, rossi3, neri1, neri2}));
    EXPECT_EQ(campo(zeta, "doppio").toBool(), false);
    EXPECT_EQ(campo(blank, "doppio").toBool(), false);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_TRUE(vb::ModalScript::log().contains(QStringLiteral("CercaDoppi")));
}

TEST_F(CercaDoppiTest, RunsOfEqualCardsAreMarkedWholeAndOneCardFindsNothing)
{
    const int solo = scheda({{"cognome", "Solo"}, {"nome", "Uno"}, {"doppio", true}});
    CercaDoppi &f = finestra();
    spunta(f, {Cognome});
    attiva(f);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 0"));
    EXPECT_EQ(f.TDBGrid1->ApproxCount(), 0);
    EXPECT_FALSE(f.Command2->isEnabled());
    EXPECT_EQ(campo(solo, "doppio").toBool(), false);

    // No criterion: nothing happens at all.
    esegui(QStringLiteral("update schedap set doppio = -1"));
    f.List1->item(Cognome)->setCheckState(Qt::Unchecked);
    f.Label3->setText(QStringLiteral("prima"));
    attiva(f);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("prima"));
    EXPECT_EQ(marcate(), QList<int>{solo});

    // Three equal years of birth in a row: all three, the total counts them all.
    QList<int> anni;
    for (int i = 0; i < 3; ++i)
        anni << scheda({{"cognome", QStringLiteral("X%1").arg(i)}, {"annon", 1950}});
    scheda({{"cognome", "Y"}, {"annon", 1951}});
    spunta(f, {Anno});
    attiva(f);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 3"));
    EXPECT_EQ(marcate(), anni);
}

// "Interrompi", and the window's close box, during the search: what was written so far stays, the
// window closes only once the search has stopped.
TEST_F(CercaDoppiTest, StoppingKeepsTheMarksSoFarAndClosingStopsFirst)
{
    for (int chiudi = 0; chiudi < 2; ++chiudi) {
        SCOPED_TRACE(chiudi ? "close box" : "Interrompi");
        esegui(QStringLiteral("delete * from schedap"));
        for (int i = 0; i < 10; ++i)
            scheda({{"cognome", "Rossi"}});
        const int zeta = scheda({{"cognome", "Zeta"}, {"doppio", true}});

        CercaDoppi &f = finestra();
        QPointer<CercaDoppi> io(&f);
        spunta(f, {Cognome});
        int passi = 0;
        auto conta = QObject::connect(f.vai, &QProgressBar::valueChanged, &f, [&passi] { ++passi; });
        attiva(f);  // a first search shows its results
        QObject::disconnect(conta);
        ASSERT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 10"));
        // The bar moves at the first card, at most every 50 ms after it, and at the end: not per card.
        EXPECT_LE(passi, 4);
        esegui(QStringLiteral("update schedap set doppio = -1 where id = %1").arg(zeta));

        QObject::connect(f.vai, &QProgressBar::valueChanged, &f, [&f, chiudi](int v) {
            if (v != 1)
                return;
            if (chiudi)
                f.close();
            else
                QTest::mouseClick(f.InterrompiBB, Qt::LeftButton);
        });
        attiva(f);
        flush();
        // The stop is seen at the first yield, after one comparison: the first two cards; the old mark
        // is gone.
        EXPECT_EQ(marcate().size(), 2);
        EXPECT_EQ(campo(zeta, "doppio").toBool(), false);
        EXPECT_TRUE(scrivibile());
        if (chiudi) {
            EXPECT_TRUE(io.isNull());
            EXPECT_FALSE(CercaDoppi::isLoaded());
        } else {
            ASSERT_FALSE(io.isNull());
            EXPECT_EQ(f.Label3->text(), QStringLiteral("Inizio Scansione DB..."));
            EXPECT_EQ(f.TDBGrid1->ApproxCount(), 10);  // the grid stays as it was
            EXPECT_FALSE(f.Command2->isEnabled());
            EXPECT_TRUE(f.Command1->isEnabled());
            EXPECT_TRUE(f.InterrompiBB->isHidden());
            CercaDoppi::unload();
            flush();
        }
    }
}

// A card that cannot be written: the search stops, the archive keeps the marks it had, and the error is
// shown with its description.
TEST_F(CercaDoppiTest, AFailingWriteLeavesTheOldMarksAndIsReported)
{
    const int zeta = scheda({{"cognome", "Zeta"}, {"doppio", true}});
    scheda({{"cognome", "Rossi"}});
    scheda({{"cognome", "Rossi"}});
    blocca(scheda({{"cognome", "Rossi"}}));

    CercaDoppi &f = finestra();
    spunta(f, {Cognome});
    attiva(f);
    EXPECT_EQ(marcate(), QList<int>{zeta});
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(messaggi().at(0).contains(QStringLiteral("scheda bloccata")));
    EXPECT_TRUE(f.Command1->isEnabled());
    EXPECT_TRUE(f.InterrompiBB->isHidden());
    EXPECT_TRUE(scrivibile());

    // A missing archive is reported the same way.
    Globali::PercorsoDB = dir.filePath(QStringLiteral("manca.mdb"));
    attiva(f);
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 2);
}

// The results: deleting from them without a question, another choice of criteria, the print window.
TEST_F(CercaDoppiTest, ResultsDeleteAndCriteriaChange)
{
    scheda({{"cognome", "Rossi"}});
    scheda({{"cognome", "Rossi"}});
    scheda({{"cognome", "Bianchi"}});
    scheda({{"cognome", "Bianchi"}});
    scheda({{"cognome", "Verdi"}});
    CercaDoppi &f = finestra();
    spunta(f, {Cognome});
    attiva(f);
    ASSERT_EQ(f.TDBGrid1->ApproxCount(), 4);

    // Print: the print window over the search's results.
    QString flag;
    bool sorgente = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto &stampa = static_cast<Xstampa &>(w);
        flag = stampa.bidprg->text();
        sorgente = stampa.sorgenteDoppi == f.Data1;
        stampa.Unload();
    });
    QTest::mouseClick(f.SSCommand6, Qt::LeftButton);
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("Xstampa")});
    EXPECT_NE(vb::Val(flag), 0);
    EXPECT_TRUE(sorgente);

    // The current card (the first Bianchi) goes at once, no question.
    const int primo = f.Data1->recordset().value(QStringLiteral("id")).toInt();
    QTest::mouseClick(f.Command2, Qt::LeftButton);
    EXPECT_TRUE(campo(primo, "id").isNull());
    EXPECT_EQ(ids(QStringLiteral("select id from schedap")).size(), 4);
    EXPECT_EQ(f.TDBGrid1->ApproxCount(), 3);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 4"));  // not recounted
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(f.Command2, Qt::LeftButton);
    EXPECT_EQ(ids(QStringLiteral("select id from schedap")).size(), 1);
    EXPECT_EQ(f.TDBGrid1->ApproxCount(), 0);
    QTest::mouseClick(f.Command2, Qt::LeftButton);  // nothing left: nothing happens
    EXPECT_EQ(ids(QStringLiteral("select id from schedap")).size(), 1);

    // Another criterion: the grid empties, the marks stay.
    scheda({{"cognome", "Verdi"}, {"doppio", true}});
    attiva(f);
    ASSERT_EQ(f.TDBGrid1->ApproxCount(), 2);
    f.List1->item(Nome)->setCheckState(Qt::Checked);
    EXPECT_EQ(f.TDBGrid1->ApproxCount(), 0);
    EXPECT_FALSE(f.Command2->isEnabled());
    EXPECT_EQ(marcate().size(), 2);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 2"));
}

// Letters beyond ASCII: an accented capital agrees with its small letter, not with the letter without
// its accent; a year agrees by its digits.
TEST_F(CercaDoppiTest, AccentedLettersAgreeOnlyWithTheirOwnCase)
{
    const int a = scheda({{"cognome", QStringLiteral("Nicolò")}, {"annon", 1950}});
    const int b = scheda({{"cognome", QStringLiteral("NICOLÒ")}, {"annon", 1950}});
    scheda({{"cognome", QStringLiteral("Nicolo")}, {"annon", 1950}});
    const int c = scheda({{"cognome", QStringLiteral("ŒUVRE")}, {"annon", 1960}});
    const int d = scheda({{"cognome", QStringLiteral("œuvre")}, {"annon", 1960}});
    scheda({{"cognome", QStringLiteral("œuvre")}, {"annon", 1961}});
    CercaDoppi &f = finestra();
    spunta(f, {Cognome, Anno});
    attiva(f);
    EXPECT_EQ(marcate(), (QList<int>{a, b, c, d}));
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 4"));
}

// A field the cards' order cannot group by (a year with a fraction): the search reads the cards again
// in the fields' order and marks what agrees there.
TEST_F(CercaDoppiTest, AYearWithAFractionIsComparedInTheFieldsOrder)
{
    const int a = scheda({{"cognome", "Rossi"}});
    scheda({{"cognome", "Rossi"}, {"annon", 1950}});
    const int b = scheda({{"cognome", "ROSSI"}});
    grezzo(QStringLiteral("update schedap set annon = 1950.5 where id in (%1, %2)").arg(a).arg(b));
    CercaDoppi &f = finestra();
    spunta(f, {Cognome, Anno});
    attiva(f);
    EXPECT_EQ(marcate(), (QList<int>{a, b}));
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 2"));
    EXPECT_EQ(f.vai->value(), 2);
}
