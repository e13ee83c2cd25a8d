// The person card driven from the real list: loading, editing and confirming, the checks, the
// duplicate question, new cards, cancel, delete, the refusal to close while edited, a failed save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <optional>

#include "cards/Scheda.h"
#include "cards/Scheda_p.h"
#include "list/Lista.h"
#include "platform/runtime/dates.h"
#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "shell/Main.h"
#include "tests/common/altro_processo.h"
#include "tests/common/archive_fixture.h"

using namespace Globali;

namespace {

using testutil::Campi;

// The current year, read once when the tests start. Every date in the fixtures is counted back
// from it, so the card always shows an age of exactly 40 and an entry date two years old, whatever
// day the tests run.
const int kAnno = vb::Today().year();

// A complete structure card: every check of the confirm passes on it.
Campi struttura(const QString &cognome, const QString &nome)
{
    // tipo 1 gives a STRUTTURA card. A birth year of kAnno - 40 shows as "Anni: 40", and an entry
    // date of 15 January two years back gives a nonzero "Mesi:" counter. The level, sector,
    // occupation and origin codes come back in the loading test as the entries "D.Gruppo",
    // "Appoggio", "Impegato" and "EUROPA".
    return {{QStringLiteral("tipo"), 1},
            {QStringLiteral("cognome"), cognome},
            {QStringLiteral("nome"), nome},
            {QStringLiteral("sesso"), QStringLiteral("H")},
            {QStringLiteral("annon"), kAnno - 40},
            {QStringLiteral("datan"), QDate(kAnno - 40, 5, 1)},
            {QStringLiteral("indirizzo"), QStringLiteral("VIA ROMA")},
            {QStringLiteral("ncivic"), QStringLiteral("5")},
            {QStringLiteral("appartamento"), QStringLiteral("2A")},
            {QStringLiteral("paese"), 3},
            {QStringLiteral("cap"), QStringLiteral("10100")},
            {QStringLiteral("citta"), QStringLiteral("TORINO")},
            {QStringLiteral("email"), QStringLiteral("M@X.IT")},
            {QStringLiteral("tel"), QStringLiteral("011")},
            {QStringLiteral("fax"), QStringLiteral("")},
            {QStringLiteral("occupazioneE"), QStringLiteral("TECNICO")},
            {QStringLiteral("orientatore"), QStringLiteral("BIANCHI")},
            {QStringLiteral("cittaA"), QStringLiteral("TORINO")},
            {QStringLiteral("quartiere"), QStringLiteral("CENTRO")},
            {QStringLiteral("osservazioni"), QStringLiteral("NOTE")},
            {QStringLiteral("istanze"), 1},
            {QStringLiteral("dataing"), QDate(kAnno - 2, 1, 15)},
            {QStringLiteral("livello"), 3},
            {QStringLiteral("settore"), 2},
            {QStringLiteral("occupazione"), 2},
            {QStringLiteral("provenienza"), 3},
            {QStringLiteral("consiglio"), QStringLiteral("TORINO")}};
}

// Returns a copy of campi with one field set. The first entry named campo gets valore; if no entry
// has that name, the pair is appended. The argument is taken by value, so calls can be nested and
// the caller's list is left alone. For example, con(struttura(...), "tipo", 2) replaces the tipo 1
// entry rather than adding a second one.
Campi con(Campi campi, const QString &campo, const QVariant &valore)
{
    // The structured binding is by reference, so the assignment below changes the copy that is
    // returned.
    for (auto &[c, v] : campi)
        if (c == campo) {
            v = valore;
            return campi;
        }
    // A field that struttura does not set, such as one a test adds, goes at the end of the list.
    campi.append({campo, valore});
    return campi;
}

// Builds on the open-archive fixture. The helpers aggiungi, valore, ids, archivio, dir, file and
// flush, used throughout, come from that base.
struct SchedaTest : testutil::OpenArchiveTest {
    // Three structure cards C1 N1 .. C3 N3.
    QList<qint64> treSchede()
    {
        // The ids come back in insertion order, so ids[k - 1] is the card "Ck Nk". The tests rely
        // on this when they read ids[1] as card C2.
        QList<qint64> ids;
        for (int i = 1; i <= 3; ++i)
            ids << aggiungi(struttura(QStringLiteral("C%1").arg(i), QStringLiteral("N%1").arg(i)));
        return ids;
    }

    // Ordering by id gives a fixed sequence, so the result can be compared directly with the list
    // treSchede returned.
    QList<qint64> idsArchivio() const { return ids(QStringLiteral("select id from schedap order by id")); }

    // Three rounds of event processing let the work queued by a click or a focus change run:
    // slots, posted events and deferred deletes. It waits a fixed number of rounds, not for a
    // condition.
    static void attendi()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The list with the card toggle down: the card shows the list's first card, then moves on with
    // its own ">" button to the k-th.
    Scheda &apri(int k = 1)
    {
        // Shows the list and moves its recordset to the first record, so the card always starts
        // from the list's first card.
        Lista &l = Lista::instance();
        l.Show();
        tryStep([&] { l.Data1->recordset().moveFirst(); });
        // Checking a toggle that is already down emits no toggled signal. In that case the grid
        // click is called directly, so the card is still reloaded from the current record.
        if (l.TAscheda->isChecked())
            l.TDBGrid1_Click();
        else
            l.TAscheda->setChecked(true);
        attendi();
        Scheda *s = Scheda::existing();
        EXPECT_TRUE(s);
        // k is 1-based: apri(3) clicks ">" twice, and apri() or apri(1) clicks it not at all.
        for (int i = 1; i < k; ++i) {
            QTest::mouseClick(&s->Tasto[2], Qt::LeftButton);
            attendi();
        }
        return *s;
    }

    // The card as the active window, where the user types: its boxes get and lose the focus.
    static void attiva(Scheda &s)
    {
        // Only the active window gets focus-in and focus-out events. The tests that check what
        // happens on leaving a box need this call first.
        s.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&s));
    }

    static Lista &lista() { return *Lista::existing(); }
    // The id of the list's current record, the record that the card follows.
    static qint64 idCorrente() { return lista().Data1->recordset().value(QStringLiteral("id")).toLongLong(); }

    // Replaces a box's text by typing.
    static void scrivi(QLineEdit &box, const QString &testo)
    {
        box.selectAll();
        box.del();
        QTest::keyClicks(&box, testo);
    }

    static void conferma(Scheda &s)
    {
        // Tasto1 is the CONFERMA button (its clicked signal is what Alt+C fires). attendi lets the
        // save and the reload it triggers finish before the test looks.
        QTest::mouseClick(s.Tasto1, Qt::LeftButton);
        attendi();
    }
};

// ---- loading ---------------------------------------------------------------------------------------

TEST_F(SchedaTest, LoadsStrutturaAndAderenteCardsWithTheirLayoutAndCounter)
{
    // Adds a fourth card, VERDI ANNA: an ADERENTE (tipo 2) with sesso M, no entry date and istanze
    // 0. It is compared against card C2, a structure card.
    treSchede();
    aggiungi(con(con(con(con(struttura(QStringLiteral("VERDI"), QStringLiteral("ANNA")), QStringLiteral("tipo"), 2),
                         QStringLiteral("sesso"), QStringLiteral("M")),
                     QStringLiteral("dataing"), QVariant()),
                 QStringLiteral("istanze"), 0));

    // k is the card's position in the list. mesi is "*" when the month counter is expected and ""
    // when the label must be empty. strutturaVisibile tells whether the structure-only boxes are
    // shown, and spuntata whether Bista is checked.
    struct Caso {
        int k;
        const char *cognome, *sesso, *tipo, *etichetta21, *mesi;
        bool strutturaVisibile, spuntata;
    };
    // Computed the same way the card is expected to compute it: the whole months from the stored
    // entry date to today.
    const QString mesi = QStringLiteral("Mesi: ") + QString::number(vb::DateDiffMonths(QDate(kAnno - 2, 1, 15), vb::Today()));
    // Stored sesso H shows as "Masch." and M as "Femm.". Label 21 reads "Istanze:" on a structure
    // card and "Rilevatore:" on an adherent card.
    for (const Caso &c : {Caso{2, "C2", "Masch.", "STRUTTURA", "Istanze:", "*", true, true},
                          Caso{4, "VERDI", "Femm.", "ADERENTE", "Rilevatore:", "", false, false}}) {
        SCOPED_TRACE(c.cognome);
        Scheda &s = apri(c.k);
        EXPECT_EQ(s.Text1[0].text(), QString::fromUtf8(c.cognome));
        EXPECT_EQ(s.Combo1[0].currentText(), QString::fromUtf8(c.sesso));
        EXPECT_EQ(s.Text1[16].text(), QString::number(kAnno - 40));
        EXPECT_EQ(s.Label1[26].text(), QStringLiteral("Anni: 40"));
        EXPECT_EQ(s.Combo1[1].currentText(), QStringLiteral("Algeria"));
        EXPECT_EQ(s.Text1[3].text(), QStringLiteral("5"));
        EXPECT_EQ(s.Text1[11].text(), QStringLiteral("BIANCHI"));
        EXPECT_EQ(s.Osservazioni->toPlainText(), QStringLiteral("NOTE"));
        EXPECT_EQ(s.TEXT17->currentText(), QStringLiteral("TORINO"));
        EXPECT_EQ(s.Bista->isChecked(), c.spuntata);
        // The hidden level, sector and origin keep their codes in both layouts.
        EXPECT_EQ(s.Combo1[2].currentText(), QStringLiteral("D.Gruppo"));
        EXPECT_EQ(s.Combo1[3].currentText(), QStringLiteral("Appoggio"));
        EXPECT_EQ(s.Combo1[4].currentText(), QStringLiteral("Impegato"));
        EXPECT_EQ(s.Combo1[5].currentText(), QStringLiteral("EUROPA"));
        // Only the first character of mesi is looked at: '*' expects the computed text, anything
        // else expects an empty label.
        EXPECT_EQ(s.Label1[25].text(), *c.mesi == '*' ? mesi : QString());
        EXPECT_EQ(s.Command2->text(), QString::fromUtf8(c.tipo));
        EXPECT_EQ(s.isStruttura(), c.strutturaVisibile);
        EXPECT_EQ(s.Label1[21].text(), QString::fromUtf8(c.etichetta21));
        // The entry date box and the level, sector and origin combos are shown only in the
        // structure layout. Combo1[4] is not in this list.
        for (QWidget *w : {static_cast<QWidget *>(&s.sidtEdit1[1]), static_cast<QWidget *>(&s.Combo1[2]),
                           static_cast<QWidget *>(&s.Combo1[3]), static_cast<QWidget *>(&s.Combo1[5])})
            EXPECT_EQ(w->isVisibleTo(&s), c.strutturaVisibile) << w->objectName().toStdString();
        EXPECT_TRUE(s.Text1[3].isVisibleTo(&s));
        // The counter counts over the four cards in the list, so card 2 reads "Record 2/4".
        EXPECT_EQ(s.Label2->text(), QStringLiteral("Record %1/4").arg(c.k));
        EXPECT_FALSE(SchedaModificata);
        EXPECT_FALSE(s.isNuova());
        // Sending the posted deferred-delete events removes the closed card now. The next apri
        // then opens a new card instead of finding the old one.
        Scheda::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// ---- edit and confirm ------------------------------------------------------------------------------

TEST_F(SchedaTest, ConfirmSavesTheCardKeepsItInTheFilteredListAndLoadsItAgain)
{
    const QList<qint64> ids = treSchede();
    Lista &l = Lista::instance();
    l.Show();
    // With the surname filter set to C2 before the card opens, the list holds only card C2, so
    // apri() shows it.
    l.Text1[1].setText(QStringLiteral("C2"));  // the list's surname filter
    Scheda &s = apri();
    ASSERT_EQ(s.Text1[0].text(), QStringLiteral("C2"));

    scrivi(s.Text1[0], QStringLiteral("zeta"));  // typed in lower case
    EXPECT_EQ(s.Text1[0].text(), QStringLiteral("ZETA"));
    EXPECT_TRUE(SchedaModificata);
    // These indices come back as the codes checked further down: sesso index 1 is stored as "M",
    // paese index 4 as 5, and livello index 6 as 7.
    s.Combo1[0].setCurrentIndex(1);
    s.Combo1[1].setCurrentIndex(4);
    s.Combo1[2].setCurrentIndex(6);
    s.Bista->setChecked(false);
    scrivi(s.Text1[9], QStringLiteral("099"));
    // Toggles the type from STRUTTURA to ADERENTE; it is stored as tipo 2.
    s.Command2_Click();  // now an ADERENTE card
    // A timer tick taken by hand while the card is edited disables the list's grid, so the user
    // cannot move to another record.
    s.Timer1_Timer();
    EXPECT_FALSE(l.TDBGrid1->isEnabled());

    conferma(s);
    // Not one message box appears: confirming an existing card raises no duplicate question.
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    const qint64 id = ids[1];
    EXPECT_EQ(valore(id, QStringLiteral("cognome")).toString(), QStringLiteral("ZETA"));
    EXPECT_EQ(valore(id, QStringLiteral("sesso")).toString(), QStringLiteral("M"));
    EXPECT_EQ(valore(id, QStringLiteral("paese")).toInt(), 5);
    EXPECT_EQ(valore(id, QStringLiteral("livello")).toInt(), 7);
    // The sector and the entry date are hidden on an adherent card, and they keep their stored
    // values. istanze becomes 0 because Bista was unchecked.
    EXPECT_EQ(valore(id, QStringLiteral("settore")).toInt(), 2);
    EXPECT_EQ(valore(id, QStringLiteral("istanze")).toInt(), 0);
    EXPECT_EQ(valore(id, QStringLiteral("fax")).toString(), QStringLiteral("099"));
    EXPECT_EQ(valore(id, QStringLiteral("tipo")).toInt(), 2);
    EXPECT_EQ(valore(id, QStringLiteral("dataing")).toDate(), QDate(kAnno - 2, 1, 15));
    EXPECT_EQ(valore(id, QStringLiteral("annon")).toInt(), kAnno - 40);
    // The card has no birth-date box: the stored birth date stays.
    EXPECT_EQ(valore(id, QStringLiteral("datan")).toDate(), QDate(kAnno - 40, 5, 1));
    // Only the card shown is written; card C1 keeps its surname.
    EXPECT_EQ(valore(ids[0], QStringLiteral("cognome")).toString(), QStringLiteral("C1"));

    // The surname filter no longer matches, yet the card stays in the list, current, and is loaded again.
    EXPECT_TRUE(l.Data1->recordSource().contains(QStringLiteral(" or id = %1").arg(id)))
        << l.Data1->recordSource().toStdString();
    EXPECT_EQ(idCorrente(), id);
    EXPECT_EQ(s.idScheda.toLongLong(), id);
    EXPECT_EQ(s.Text1[0].text(), QStringLiteral("ZETA"));
    EXPECT_EQ(s.Command2->text(), QStringLiteral("ADERENTE"));
    EXPECT_FALSE(SchedaModificata);
    // The next tick after the save finds the card unedited and enables the grid again.
    s.Timer1_Timer();
    EXPECT_TRUE(l.TDBGrid1->isEnabled());
}

// ---- checks ----------------------------------------------------------------------------------------

TEST_F(SchedaTest, ChecksRunInOrderAndStopAtTheFirstFailure)
{
    // Every case edits only the first card, and the card's name is put back at the end of each
    // case.
    const qint64 id = treSchede().at(0);
    const QString mancano = QStringLiteral("MANCAN0 DATI ESSENZIALI");
    const QString data = QStringLiteral("DATA ERRATA!!!");
    // cambia breaks one thing, and messaggio is the text expected in MESSatt. fuoco gives the
    // widget that must hold the focus after the refusal.
    struct Caso {
        const char *nome;
        std::function<void(Scheda &)> cambia;
        QString messaggio;
        std::function<QWidget *(Scheda &)> fuoco;  // nullptr: the card passes and is saved
    };
    // The order of the cases follows the order of the checks. The "101 years and no level" case
    // still gets the year message, so the year check runs before the level check. The birth year
    // range comes out as 14 to 100 years back: kAnno - 13 and kAnno - 101 fail, while kAnno - 14
    // and kAnno - 100 pass.
    const std::vector<Caso> casi = {
        {"council empty: reported at the surname, filled as it is",
         [](Scheda &s) { s.TEXT17->setEditText(QString()); }, mancano, [](Scheda &s) { return &s.Text1[0]; }},
        {"city empty", [](Scheda &s) { scrivi(s.Text1[6], QString()); }, mancano,
         [](Scheda &s) { return &s.Text1[6]; }},
        {"empty birth year fails the text check before the year check",
         [](Scheda &s) { scrivi(s.Text1[16], QString()); }, mancano, [](Scheda &s) { return &s.Text1[16]; }},
        {"born 13 years ago", [](Scheda &s) { scrivi(s.Text1[16], QString::number(kAnno - 13)); }, data,
         [](Scheda &s) { return &s.Text1[16]; }},
        {"born 101 years ago, and no level either",
         [](Scheda &s) {
             scrivi(s.Text1[16], QString::number(kAnno - 101));
             s.Combo1[2].setCurrentIndex(-1);
         },
         data, [](Scheda &s) { return &s.Text1[16]; }},
        {"entry date tomorrow", [](Scheda &s) { s.sidtEdit1[1].setText(vb::FormatDMY(vb::Today().addDays(1))); },
         data, [](Scheda &s) { return &s.sidtEdit1[1]; }},
        {"no level", [](Scheda &s) { s.Combo1[2].setCurrentIndex(-1); }, QStringLiteral("Mancano dati essenziali!"),
         [](Scheda &s) { return &s.Combo1[2]; }},
        {"typed text chooses no entry", [](Scheda &s) { QTest::keyClicks(&s.Combo1[5], QStringLiteral("X")); },
         QStringLiteral("Mancano dati essenziali!"), [](Scheda &s) { return &s.Combo1[5]; }},
        {"structure card without entry date", [](Scheda &s) { s.sidtEdit1[1].clear(); }, data,
         [](Scheda &s) { return &s.sidtEdit1[1]; }},
        {"blanks, empty optional boxes and years at both ends pass",
         [](Scheda &s) {
             // An address of only blanks counts as filled. The email, telephone and fax boxes,
             // among others, may be left empty.
             scrivi(s.Text1[2], QStringLiteral("  "));
             for (int i : {3, 4, 5, 7, 8, 9})
                 scrivi(s.Text1[i], QString());
             scrivi(s.Text1[16], QString::number(kAnno - 100));
         },
         QString(), nullptr},
        {"an adherent card needs no level, sector, origin or entry date",
         [](Scheda &s) {
             // Switches the structure card to ADERENTE, so the level, sector and origin combos and
             // the entry date can be emptied and the card still passes.
             s.Command2_Click();
             for (int i : {2, 3, 5})
                 s.Combo1[i].setCurrentIndex(-1);
             s.sidtEdit1[1].clear();
             scrivi(s.Text1[16], QString::number(kAnno - 14));
         },
         QString(), nullptr},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Scheda &s = apri();
        // Clears any message left by an earlier case, so the check below reads only what this
        // confirm writes.
        s.MESSatt->clear();
        c.cambia(s);
        // The surname taken before the confirm must be unchanged after a refusal: a failed check
        // does not reload the card.
        const QString prima = s.Text1[0].text();
        // Each case also changes the name. Whether "NUOVO NOME" reached the archive shows whether
        // the save happened.
        scrivi(s.Text1[1], QStringLiteral("NUOVO NOME"));
        // A refusal beeps exactly once, counted from this value.
        const int beep = vb::beepCount();
        conferma(s);
        if (c.fuoco) {
            EXPECT_EQ(s.MESSatt->text(), c.messaggio);
            EXPECT_EQ(vb::beepCount(), beep + 1);
            EXPECT_FALSE(s.Messa->isVisibleTo(&s));
            EXPECT_EQ(s.focusWidget(), c.fuoco(s));
            EXPECT_TRUE(SchedaModificata);
            EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("N1"));
            EXPECT_EQ(s.Text1[0].text(), prima);
        } else {
            EXPECT_TRUE(s.MESSatt->text().isEmpty());
            EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("NUOVO NOME"));
            EXPECT_FALSE(SchedaModificata);
        }
        // The edited flag is reset by hand. An edited card refuses to close, and the unload below
        // would then leave it open into the next case.
        SchedaModificata = false;
        Scheda::unload();
        // Unloading the list and writing "N1" back straight into the archive makes each case start
        // from the same stored card.
        Lista::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        db::Database d = db::openDatabase(archivio);
        d.execute(QStringLiteral("UPDATE schedap SET nome = \"N1\" WHERE id = ") + QString::number(id));
        d.close();
    }
}

// ---- duplicates and new cards ----------------------------------------------------------------------

TEST_F(SchedaTest, NewCardIsAddedWithItsIdAfterTheDuplicateQuestion)
{
    const QList<qint64> ids = treSchede();
    Scheda &s = apri(3);
    // Confirming an existing card never finds the card itself.
    s.Command2_Click();
    s.Command2_Click();
    conferma(s);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());

    QTest::mouseClick(s.Aggiungi, Qt::LeftButton);
    EXPECT_TRUE(s.isNuova());
    // The personal fields go, what the next card likely shares stays.
    for (int i : {0, 1, 2, 3, 4, 7, 8, 9, 16})
        EXPECT_TRUE(s.Text1[i].text().isEmpty()) << i;
    EXPECT_TRUE(s.Osservazioni->toPlainText().isEmpty());
    for (int i : {0, 2, 3, 4})
        EXPECT_EQ(s.Combo1[i].currentIndex(), -1) << i;
    EXPECT_EQ(s.Text1[6].text(), QStringLiteral("TORINO"));
    EXPECT_EQ(s.Combo1[1].currentText(), QStringLiteral("Algeria"));
    EXPECT_EQ(s.Combo1[5].currentText(), QStringLiteral("EUROPA"));
    EXPECT_EQ(s.TEXT17->currentText(), QStringLiteral("TORINO"));

    // The same name, surname, telephone and year as the first card.
    scrivi(s.Text1[0], QStringLiteral("c1"));
    scrivi(s.Text1[1], QStringLiteral("n1"));
    scrivi(s.Text1[2], QStringLiteral("VIA NUOVA"));
    scrivi(s.Text1[8], QStringLiteral("011"));
    scrivi(s.Text1[16], QString::number(kAnno - 40));
    // Fills the required fields that Aggiungi emptied, so only the duplicate question stands
    // between the confirm and the save.
    s.Combo1[0].setCurrentIndex(0);
    for (int i : {2, 3, 4})
        s.Combo1[i].setCurrentIndex(0);
    s.sidtEdit1[1].setText(QStringLiteral("01/02/2020"));

    // The scripted answer is handed to the next message box: No stops the save.
    vb::MsgBoxScript::push(vb::vbNo);
    conferma(s);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).prompt, QStringLiteral("Nominativo già inserito Vuoi proseguire?"));
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).title, QStringLiteral("Attenzione"));
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).buttons, vb::vbYesNo + vb::vbQuestion);
    // After No, not even an empty row was added: the row is written only after the answer.
    EXPECT_EQ(idsArchivio(), ids);  // no row, not even an empty one
    EXPECT_TRUE(s.isNuova());
    EXPECT_TRUE(SchedaModificata);
    EXPECT_TRUE(s.isVisible());

    // Yes this time: the same confirm goes on and writes the new card.
    vb::MsgBoxScript::push(vb::vbYes);
    conferma(s);
    const QList<qint64> dopo = idsArchivio();
    ASSERT_EQ(dopo.size(), 4);
    const qint64 nuovo = dopo.last();
    EXPECT_FALSE(ids.contains(nuovo));
    EXPECT_EQ(valore(nuovo, QStringLiteral("indirizzo")).toString(), QStringLiteral("VIA NUOVA"));
    EXPECT_EQ(valore(nuovo, QStringLiteral("citta")).toString(), QStringLiteral("TORINO"));
    EXPECT_EQ(valore(nuovo, QStringLiteral("dataing")).toDate(), QDate(2020, 2, 1));
    // The emptied house-number box is stored as an empty string, not NULL. The birth date, which
    // has no box, stays NULL.
    EXPECT_EQ(valore(nuovo, QStringLiteral("ncivic")).toString(), QString(QLatin1String("")));
    EXPECT_FALSE(valore(nuovo, QStringLiteral("ncivic")).isNull());
    EXPECT_TRUE(valore(nuovo, QStringLiteral("datan")).isNull());
    EXPECT_EQ(idCorrente(), nuovo);
    EXPECT_EQ(s.idScheda.toLongLong(), nuovo);
    // The new card is appended to the list and becomes its current record: the fourth of four.
    EXPECT_EQ(s.Label2->text(), QStringLiteral("Record 4/4"));
    EXPECT_FALSE(s.isNuova());
    EXPECT_FALSE(SchedaModificata);
}

TEST_F(SchedaTest, NameWithAQuoteReachesTheDuplicateTestIntact)
{
    // The first card has double quotes in its surname, name and telephone. The second card, ALTRO,
    // is then typed into the same values.
    aggiungi(con(struttura(QStringLiteral("D\"ARCO"), QStringLiteral("GIO\"")), QStringLiteral("tel"),
                 QStringLiteral("\"")));
    const qint64 altro = aggiungi(struttura(QStringLiteral("ALTRO"), QStringLiteral("X")));
    Scheda &s = apri(2);
    scrivi(s.Text1[0], QStringLiteral("d\"arco"));
    scrivi(s.Text1[1], QStringLiteral("gio\""));
    scrivi(s.Text1[8], QStringLiteral("\""));

    // The duplicate question can only appear if the quotes reach the search intact. Yes then saves
    // ALTRO with those values.
    vb::MsgBoxScript::push(vb::vbYes);
    conferma(s);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).prompt, QStringLiteral("Nominativo già inserito Vuoi proseguire?"));
    EXPECT_EQ(valore(altro, QStringLiteral("cognome")).toString(), QStringLiteral("D\"ARCO"));
    EXPECT_EQ(valore(altro, QStringLiteral("nome")).toString(), QStringLiteral("GIO\""));
    EXPECT_FALSE(SchedaModificata);
}

// ---- cancel and delete -----------------------------------------------------------------------------

TEST_F(SchedaTest, CancelDropsTheEditsAndEndsNewCardMode)
{
    treSchede();
    Scheda &s = apri(2);
    // The edit is made before new-card mode starts, so the test shows that Annulla drops both.
    scrivi(s.Text1[0], QStringLiteral("XXX"));
    QTest::mouseClick(s.Aggiungi, Qt::LeftButton);
    ASSERT_TRUE(s.isNuova());
    // Tasto2 is ANNULLA: it reloads the stored C2 N2, leaves new-card mode and keeps the card
    // open.
    QTest::mouseClick(s.Tasto2, Qt::LeftButton);
    EXPECT_FALSE(s.isNuova());
    EXPECT_EQ(s.Text1[0].text(), QStringLiteral("C2"));
    EXPECT_EQ(s.Text1[1].text(), QStringLiteral("N2"));
    EXPECT_FALSE(SchedaModificata);
    EXPECT_TRUE(Scheda::isLoaded());
}

TEST_F(SchedaTest, DeleteAsksByTheStoredNameAndShowsANeighbour)
{
    // Deleting card 1 shows card 2, card 2 shows card 1, and card 3 shows card 2. Deleting the
    // only card closes the card.
    struct Caso {
        int k;           // the card deleted, of three
        int mostrata;    // the card then shown (0: the card closes)
        int schede;      // cards in the archive at start
    };
    for (const Caso &c : {Caso{1, 2, 3}, Caso{2, 1, 3}, Caso{3, 2, 3}, Caso{1, 0, 1}}) {
        // The trace label joins the card and the count: 13 is card 1 of 3, and 11 is the only
        // card.
        SCOPED_TRACE(c.k * 10 + c.schede);
        QList<qint64> ids;
        for (int i = 1; i <= c.schede; ++i)
            ids << aggiungi(struttura(QStringLiteral("C%1").arg(i), QStringLiteral("N%1").arg(i)));
        // The message log is cleared at the start of each case, so the size checks below count
        // only this case's messages.
        vb::MsgBoxScript::reset();
        Scheda &s = apri(c.k);
        scrivi(s.Text1[0], QStringLiteral("TYPED"));  // the question names the record, not the box

        // The first answer is No, and the archive must still hold every card.
        vb::MsgBoxScript::push(vb::vbNo);
        QTest::mouseClick(s.SSCommand1x, Qt::LeftButton);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_EQ(vb::MsgBoxScript::log().at(0).prompt,
                  QStringLiteral("Vuoi Cancellare questa la Scheda di 'C%1 N%1' ?").arg(c.k));
        EXPECT_EQ(vb::MsgBoxScript::log().at(0).title, QStringLiteral("ATTENZIONE"));
        EXPECT_EQ(vb::MsgBoxScript::log().at(0).buttons, vb::vbYesNo + vb::vbQuestion);
        EXPECT_EQ(idsArchivio(), ids);

        // The same button answered Yes deletes the card, although its surname box was edited.
        vb::MsgBoxScript::push(vb::vbYes);
        QTest::mouseClick(s.SSCommand1x, Qt::LeftButton);
        attendi();
        EXPECT_FALSE(idsArchivio().contains(ids[c.k - 1]));
        EXPECT_EQ(idsArchivio().size(), c.schede - 1);
        EXPECT_FALSE(SchedaModificata);
        if (c.mostrata) {
            ASSERT_TRUE(Scheda::isLoaded());
            EXPECT_EQ(s.Text1[0].text(), QStringLiteral("C%1").arg(c.mostrata));
            EXPECT_EQ(idCorrente(), ids[c.mostrata - 1]);
        } else {
            EXPECT_FALSE(Scheda::isLoaded());
        }
        Scheda::unload();
        Lista::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        db::Database d = db::openDatabase(archivio);
        // Empties the table, so the next case inserts fresh cards with new ids.
        d.execute(QStringLiteral("delete * from schedap"));
        d.close();
    }
}

// ---- leaving an edited card ------------------------------------------------------------------------

TEST_F(SchedaTest, EditedCardRefusesToCloseAndKeepsTheMainWindowOpen)
{
    treSchede();
    Scheda &s = apri(2);
    s.move(30, 60);
    // Text1[13] holds the district (quartiere). Typing into it marks the card edited.
    scrivi(s.Text1[13], QStringLiteral("PERIFERIA"));

    // Close button, Esc, moving and the list's own unload are all refused; the position is stored.
    QTest::mouseClick(s.Command1, Qt::LeftButton);
    EXPECT_TRUE(Scheda::isLoaded());
    EXPECT_EQ(s.MESSatt->text(), QStringLiteral("Scegli 'ANNULLA'  o  'CONFERMA'!"));
    EXPECT_EQ(vb::ReadAnsiLines(dir.filePath(QStringLiteral("scheda.cfg"))),
              (QStringList{vb::Str(vb::pixelsToTwipsY(60)), vb::Str(vb::pixelsToTwipsX(30))}));
    // Esc is refused the same way.
    QTest::keyClick(&s.Text1[13], Qt::Key_Escape);
    EXPECT_TRUE(Scheda::isLoaded());
    const qint64 prima = idCorrente();
    // ">" does not move the list while the card is edited.
    QTest::mouseClick(&s.Tasto[2], Qt::LeftButton);
    attendi();
    EXPECT_EQ(idCorrente(), prima);
    EXPECT_EQ(s.Text1[13].text(), QStringLiteral("PERIFERIA"));

    // The main window's close closes the list but neither the card nor the program.
    EXPECT_FALSE(Main::unload(vb::vbFormControlMenu));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Main::isLoaded());
    EXPECT_TRUE(Scheda::isLoaded());
    EXPECT_FALSE(Lista::isLoaded());
    EXPECT_TRUE(SchedaModificata);
    EXPECT_EQ(s.Text1[13].text(), QStringLiteral("PERIFERIA"));
    for (const vb::LaunchRecord &r : vb::LaunchScript::log())
        EXPECT_NE(r.kind, vb::LaunchRecord::End);

    // Without its list the card is still saved into its archive, by its id, and closes.
    const QList<qint64> ids = idsArchivio();
    // With no list, the save goes by the card's own id, and the card then closes. The other two
    // cards keep "CENTRO".
    conferma(s);
    EXPECT_FALSE(Scheda::isLoaded());
    EXPECT_FALSE(SchedaModificata);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(valore(ids[1], QStringLiteral("quartiere")).toString(), QStringLiteral("PERIFERIA"));
    for (qint64 id : {ids[0], ids[2]})
        EXPECT_EQ(valore(id, QStringLiteral("quartiere")).toString(), QStringLiteral("CENTRO"));
}

// ---- entry date, notes, box lengths, the list's grid -----------------------------------------------

TEST_F(SchedaTest, EntryDateThatIsNotADateRefusesTheSaveAndTheStoredDateStays)
{
    // The stored entry date is kept, to prove no case overwrites it.
    const qint64 id = treSchede().at(0);
    const QVariant stored = valore(id, QStringLiteral("dataing"));
    struct Caso {
        const char *nome;
        QString data;
        // On an adherent card the date box is hidden, yet a bad date typed before the switch is
        // still refused.
        bool aderente;  // the card switched to ADERENTE, where the date box is hidden
    };
    const Caso casi[] = {
        {"31 February, adherent", QStringLiteral("31/02/2024"), true},
        {"31 February, structure", QStringLiteral("31/02/2024"), false},
        {"half typed, adherent", QStringLiteral("12/05/2"), true},
        {"month 13, structure", QStringLiteral("01/13/2020"), false},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Scheda &s = apri();
        s.MESSatt->clear();
        // Focus and a full selection first, so the typed characters replace the shown date.
        s.sidtEdit1[1].setFocus();
        s.sidtEdit1[1].selectAll();
        QTest::keyClicks(&s.sidtEdit1[1], c.data);
        if (c.aderente)
            QTest::mouseClick(s.Command2, Qt::LeftButton);
        conferma(s);
        // The date message carries the "Data di ingresso: " prefix. tipo stays 1, so the type
        // switch was not saved either.
        EXPECT_EQ(s.MESSatt->text(), QStringLiteral("Data di ingresso: DATA ERRATA!!!"));
        EXPECT_TRUE(SchedaModificata);
        EXPECT_EQ(valore(id, QStringLiteral("dataing")), stored);
        EXPECT_EQ(valore(id, QStringLiteral("tipo")).toInt(), 1);
        // Focus is checked only on the structure layout, since a hidden box cannot take the focus.
        if (!c.aderente)
            EXPECT_EQ(s.focusWidget(), &s.sidtEdit1[1]);
        SchedaModificata = false;
        Scheda::unload();
        Lista::unload();
        flush();
    }
}

TEST_F(SchedaTest, NotesKeepTheirCrLfLineEnds)
{
    // The stored notes use CR LF line ends, and they are compared exactly after each save.
    const qint64 id = aggiungi(con(struttura(QStringLiteral("C1"), QStringLiteral("N1")), QStringLiteral("osservazioni"),
                                   QStringLiteral("RIGA UNO\r\nRIGA DUE")));
    Scheda &s = apri();
    // The notes box is not touched; another box is edited to make the save happen.
    scrivi(s.Text1[13], QStringLiteral("PERIFERIA"));
    conferma(s);
    ASSERT_FALSE(SchedaModificata);
    EXPECT_EQ(valore(id, QStringLiteral("osservazioni")).toString(), QStringLiteral("RIGA UNO\r\nRIGA DUE"));

    // A line added in the box is stored with CR LF as well.
    s.Osservazioni->appendPlainText(QStringLiteral("TRE"));
    conferma(s);
    ASSERT_FALSE(SchedaModificata);
    EXPECT_EQ(valore(id, QStringLiteral("osservazioni")).toString(), QStringLiteral("RIGA UNO\r\nRIGA DUE\r\nTRE"));
    EXPECT_EQ(valore(id, QStringLiteral("quartiere")).toString(), QStringLiteral("PERIFERIA"));
}

TEST_F(SchedaTest, EveryTextBoxFitsItsFieldAndTheLongestTelephoneIsSaved)
{
    const qint64 id = treSchede().at(0);
    Scheda &s = apri();
    db::Database d = db::openDatabase(archivio, true);
    const db::TableDef t = d.tableDef(QStringLiteral("schedap"));
    // An empty table would pass the loop below without checking anything, hence this assertion.
    ASSERT_FALSE(caselle_scheda().isEmpty());
    for (const CasellaScheda &c : caselle_scheda()) {
        SCOPED_TRACE(c.campo);
        // Each box's maximum length equals its table entry and is no larger than its text field in
        // the archive.
        EXPECT_EQ(s.Text1[c.indice].maxLength(), c.lunghezza);
        const db::FieldDef &f = t.field(QString::fromLatin1(c.campo));
        EXPECT_EQ(f.type, db::dbText);
        EXPECT_GE(f.size, s.Text1[c.indice].maxLength());
    }
    // The council combo's edit box is limited to the full field size.
    EXPECT_EQ(s.TEXT17->lineEdit()->maxLength(), t.field(QStringLiteral("consiglio")).size);
    d.close();

    // 42 characters typed into the telephone box leave 40, so its limit is 40, and forty-character
    // numbers are saved for both telephone and fax.
    const QString numero = QString(40, u'7');
    scrivi(s.Text1[8], numero + QStringLiteral("12"));
    scrivi(s.Text1[9], numero);
    EXPECT_EQ(s.Text1[8].text(), numero);
    conferma(s);
    EXPECT_FALSE(SchedaModificata);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), numero);
    EXPECT_EQ(valore(id, QStringLiteral("fax")).toString(), numero);
}

TEST_F(SchedaTest, ListGridComesBackWhenTheEditsEndOrTheCardCloses)
{
    treSchede();
    struct Caso {
        const char *nome;
        std::function<void(Scheda &)> chiudi;  // after the edits were dropped with "Annulla"
    };
    // Every way of closing the card must enable the grid again, even when a stale tick had left it
    // disabled.
    const Caso casi[] = {
        {"X", [](Scheda &s) { QTest::mouseClick(s.Command1, Qt::LeftButton); }},
        {"Esc", [](Scheda &s) { QTest::keyClick(&s.Text1[0], Qt::Key_Escape); }},
        {"unload", [](Scheda &) { Scheda::unload(); }},
        {"toggle up", [](Scheda &) { lista().TAscheda->setChecked(false); }},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Scheda &s = apri(2);
        // With the timer stopped, ticks happen only where the test calls Timer1_Timer.
        s.Timer1->stop();  // the ticks are taken by hand
        scrivi(s.Text1[13], QStringLiteral("PERIFERIA"));
        s.Timer1_Timer();
        ASSERT_FALSE(lista().TDBGrid1->isEnabled());
        // Annulla enables the grid at once, and a tick after it leaves the grid enabled.
        QTest::mouseClick(s.Tasto2, Qt::LeftButton);
        ASSERT_FALSE(SchedaModificata);
        EXPECT_TRUE(lista().TDBGrid1->isEnabled());
        s.Timer1_Timer();
        // Disables the grid by hand, as a tick during the edits would have left it, so only the
        // closing path itself can enable it again.
        lista().TDBGrid1->setEnabled(false);  // as a tick of the edits would have left it
        c.chiudi(s);
        attendi();
        EXPECT_FALSE(Scheda::isLoaded());
        EXPECT_TRUE(lista().TDBGrid1->isEnabled());
        Lista::unload();
        flush();
    }

    // A save ends the edits: the grid is back at once, not at the next tick.
    Scheda &s = apri(2);
    s.Timer1->stop();
    scrivi(s.Text1[13], QStringLiteral("PERIFERIA"));
    s.Timer1_Timer();
    ASSERT_FALSE(lista().TDBGrid1->isEnabled());
    conferma(s);
    ASSERT_FALSE(SchedaModificata);
    EXPECT_TRUE(lista().TDBGrid1->isEnabled());
}

// ---- a save that cannot be made --------------------------------------------------------------------

TEST_F(SchedaTest, FailedSaveReportsTheErrorAndKeepsTheEdits)
{
    const QList<qint64> ids = treSchede();
    Scheda &s = apri(2);
    // The list's query is taken before the save, to check that a failed save leaves it unchanged.
    const QString sorgente = lista().Data1->recordSource();
    scrivi(s.Text1[0], QStringLiteral("NUOVO"));
    // Another process writes into the archive and does not finish within the time-out.
    testutil::AltroProcesso altro(archivio, "UPDATE schedap SET citta = 'MILANO'");
    ASSERT_TRUE(altro.tiene());
    // The callback gets the count of waits so far. It returns true for 0 and 1, so the save gives
    // up at the third wait. An empty callback then puts the default waiting back.
    db::setBusyWait([](int attesa) { return attesa < 2; });  // the time-out passes at the third wait

    conferma(s);
    db::setBusyWait({});
    ASSERT_TRUE(altro.fine('R'));
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    // The message tells the user the archive is busy. The edits stay in the boxes and the card
    // stays edited.
    EXPECT_TRUE(vb::MsgBoxScript::log().at(0).prompt.contains(QStringLiteral("l'archivio è occupato")))
        << vb::MsgBoxScript::log().at(0).prompt.toStdString();
    EXPECT_EQ(s.Text1[0].text(), QStringLiteral("NUOVO"));
    EXPECT_EQ(s.Text1[1].text(), QStringLiteral("N2"));
    EXPECT_TRUE(SchedaModificata);
    EXPECT_EQ(lista().Data1->recordSource(), sorgente);
    // No row was added and no surname was changed.
    EXPECT_EQ(idsArchivio(), ids);
    for (qint64 id : ids)
        EXPECT_NE(valore(id, QStringLiteral("cognome")).toString(), QStringLiteral("NUOVO"));

    // Once the archive is free the same edit is saved.
    conferma(s);
    // The second confirm shows no new message, and the card is saved.
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(valore(ids[1], QStringLiteral("cognome")).toString(), QStringLiteral("NUOVO"));
    EXPECT_FALSE(SchedaModificata);
}

}  // namespace

namespace {

// ---- layout ----------------------------------------------------------------------------------------

// Where a caption's text is drawn on the card.
QRect testoEtichetta(const Scheda &s, const QLabel *l)
{
    // The rectangle starts at the label's top-left corner mapped into the card. Its width is the
    // drawn width of the text, not the label's width, and its height is the label's height, so two
    // labels overlap only where their texts do.
    return QRect(l->mapTo(&s, QPoint(0, 0)), QSize(l->fontMetrics().horizontalAdvance(l->text()), l->height()));
}

TEST_F(SchedaTest, CaptionsDoNotRunIntoEachOtherInEitherLayout)
{
    treSchede();
    Scheda &s = apri();
    // Round 0 checks the layout the card opened with; Command2_Click then switches it for round 1.
    for (int giro = 0; giro < 2; ++giro) {
        SCOPED_TRACE(s.Command2->text().toStdString());
        QList<QLabel *> etichette;
        for (int i : s.Label1.indices())
            if (s.Label1[i].isVisibleTo(&s) && !s.Label1[i].text().isEmpty())
                etichette << &s.Label1[i];
        for (QLabel *a : etichette) {
            // Each caption fits its own label's width, and no two visible captions overlap.
            EXPECT_LE(a->fontMetrics().horizontalAdvance(a->text()), a->width()) << a->text().toStdString();
            for (QLabel *b : etichette)
                if (a != b)
                    EXPECT_FALSE(testoEtichetta(s, a).intersects(testoEtichetta(s, b)))
                        << a->text().toStdString() << " / " << b->text().toStdString();
        }
        // The new-value marker above the orientatore and the council box covers no caption.
        for (QWidget *box : {static_cast<QWidget *>(&s.Text1[11]), static_cast<QWidget *>(s.TEXT17)}) {
            // Focusing the box moves the NUOVO marker above it. show() forces the marker visible,
            // so its place can be measured against every caption.
            box->setFocus();
            s.NUOVO->show();
            for (QLabel *b : etichette)
                EXPECT_FALSE(testoEtichetta(s, s.NUOVO).intersects(testoEtichetta(s, b))) << b->text().toStdString();
        }
        s.NUOVO->hide();
        s.Command2_Click();
    }
    // The type switches marked the card edited; the flag is reset so the fixture can close it.
    SchedaModificata = false;
}

// ---- field behaviour -------------------------------------------------------------------------------

TEST_F(SchedaTest, BirthYearBoxTakesDigitsAndTheStopAndKeepsTheLeadingNumberOnLeaving)
{
    treSchede();
    struct Caso {
        const char *nome;
        // When tasti is empty, incollato is put in with setText, bypassing the key filter the way
        // a paste does.
        QString tasti;  // typed one by one; "\b" is Backspace
        QString incollato;  // put into the box as a paste would, when no keys are typed
        QString mostrato;
        QString uscendo;
    };
    // On leaving, the box keeps the leading number of its text: "1975AB" becomes "1975" and "19.5"
    // stays. Text with no leading number, and an empty box, become "0".
    const Caso casi[] = {
        {"digits", QStringLiteral("1975"), {}, QStringLiteral("1975"), QStringLiteral("1975")},
        {"letters, minus, blank and slash refused", QStringLiteral("19a-7 /x5"), {}, QStringLiteral("1975"),
         QStringLiteral("1975")},
        {"full stop taken", QStringLiteral("19.5"), {}, QStringLiteral("19.5"), QStringLiteral("19.5")},
        {"backspace taken", QStringLiteral("1976\b5"), {}, QStringLiteral("1975"), QStringLiteral("1975")},
        {"pasted year and letters: the year stays", {}, QStringLiteral("1975AB"), QStringLiteral("1975AB"),
         QStringLiteral("1975")},
        {"pasted letters: 0", {}, QStringLiteral("ABC"), QStringLiteral("ABC"), QStringLiteral("0")},
        {"empty: 0", {}, QString(), QString(), QStringLiteral("0")},
    };
    Scheda &s = apri();
    // The box must lose the focus for the leaving rule to run, which needs the active window.
    attiva(s);
    QLineEdit &anno = s.Text1[16];
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        anno.setFocus();
        anno.clear();
        if (c.tasti.isEmpty()) {
            anno.setText(c.incollato);
        } else {
            for (QChar ch : c.tasti) {
                if (ch == u'\b')
                    QTest::keyClick(&anno, Qt::Key_Backspace);
                else
                    QTest::keyClicks(&anno, QString(ch));
            }
        }
        EXPECT_EQ(anno.text(), c.mostrato);
        // Moving the focus to the address box is what counts as leaving the year box.
        s.Text1[2].setFocus();  // leaving the box
        attendi();
        EXPECT_EQ(anno.text(), c.uscendo);
    }
    SchedaModificata = false;
}

TEST_F(SchedaTest, OrientatoreDropDownSearchesAsYouTypeAndMarksANewName)
{
    treSchede();  // orientatore BIANCHI
    // Five cards but three names: the drop-down has three entries, so the repeated BIANCHI appears
    // once.
    aggiungi(con(struttura(QStringLiteral("C4"), QStringLiteral("N4")), QStringLiteral("orientatore"), QStringLiteral("BERTI")));
    aggiungi(con(struttura(QStringLiteral("C5"), QStringLiteral("N5")), QStringLiteral("orientatore"), QStringLiteral("ROSSI")));
    Scheda &s = apri();
    attiva(s);
    QLineEdit &box = s.Text1[11];
    const auto digita = [&](const QString &t) { QTest::keyClicks(&box, t); };
    // The inner lambda captures k by value, because k would be gone once tasto returns. It
    // captures the box by reference.
    const auto tasto = [&](Qt::Key k) { return [&box, k] { QTest::keyClick(&box, k); }; };
    // Markers meaning the first or the last row. They are checked by position, since the entries
    // are sorted before being compared.
    const QString primo = QStringLiteral("<primo>"), ultimo = QStringLiteral("<ultimo>");
    struct Passo {
        const char *nome;
        std::function<void()> azione;
        QString testo;    // the box's text after it
        QString scelta;   // the entry selected ("" none, or the first / the last entry)
        bool nuovo;       // NUOVO shown
    };
    const Passo passi[] = {
        {"entering the box: the card's own name", [&] { box.setFocus(); attendi(); }, QStringLiteral("BIANCHI"),
         QStringLiteral("BIANCHI"), false},
        {"typed letters replace the text, upper case", [&] { digita(QStringLiteral("be")); }, QStringLiteral("BE"),
         QStringLiteral("BERTI"), false},
        {"a name no entry begins with", [&] { digita(QStringLiteral("x")); }, QStringLiteral("BEX"), QString(), true},
        {"Down with nothing selected: the first", tasto(Qt::Key_Down), QStringLiteral("BEX"), primo, true},
        {"Up on the first: the last", tasto(Qt::Key_Up), QStringLiteral("BEX"), ultimo, true},
        {"Down on the last: the first", tasto(Qt::Key_Down), QStringLiteral("BEX"), primo, true},
        {"the text cleared and typed again", [&] {
             // Three backspaces empty "BEX", and "r" then selects ROSSI, and NUOVO hides.
             for (int i = 0; i < 3; ++i)
                 QTest::keyClick(&box, Qt::Key_Backspace);
             digita(QStringLiteral("r"));
         },
         QStringLiteral("R"), QStringLiteral("ROSSI"), false},
    };
    for (const Passo &p : passi) {
        SCOPED_TRACE(p.nome);
        p.azione();
        EXPECT_TRUE(s.List1->isVisibleTo(&s));
        QStringList voci;
        for (int k = 0; k < s.List1->count(); ++k)
            voci << s.List1->item(k)->text();
        voci.sort();
        EXPECT_EQ(voci, (QStringList{QStringLiteral("BERTI"), QStringLiteral("BIANCHI"), QStringLiteral("ROSSI")}));
        EXPECT_EQ(box.text(), p.testo);
        const int riga = s.List1->currentRow();
        const QString scelta = riga < 0 ? QString() : s.List1->item(riga)->text();
        if (p.scelta == primo)
            EXPECT_EQ(riga, 0);
        else if (p.scelta == ultimo)
            EXPECT_EQ(riga, s.List1->count() - 1);
        else
            EXPECT_EQ(scelta, p.scelta);
        EXPECT_EQ(s.NUOVO->isVisibleTo(&s), p.nuovo);
        if (p.nuovo)
            EXPECT_EQ(s.NUOVO->y() + s.NUOVO->height(), box.y());
    }

    // Enter takes the selected entry over, closes the drop-down and moves on.
    QTest::keyClick(&box, Qt::Key_Return);
    attendi();
    EXPECT_EQ(box.text(), QStringLiteral("ROSSI"));
    EXPECT_FALSE(s.List1->isVisibleTo(&s));
    EXPECT_FALSE(s.NUOVO->isVisibleTo(&s));
    EXPECT_EQ(s.focusWidget(), &s.Text1[12]);
    SchedaModificata = false;
}

TEST_F(SchedaTest, CouncilBoxTakesCodeCharactersMarksNewCouncilsAndFlashesAMalformedCode)
{
    treSchede();  // council TORINO
    aggiungi(con(struttura(QStringLiteral("C4"), QStringLiteral("N4")), QStringLiteral("consiglio"), QStringLiteral("1-ROMA")));
    struct Caso {
        const char *nome;
        QString digitato;
        QString mostrato;  // the box while typing
        bool nuovo;
        bool errore;  // leaving flashes "ERRORE!!!" and empties the box
    };
    // Matching against the archive's councils ignores case, and a typed blank becomes a dash. In
    // this test, "1A-ROMA", with a segment mixing digits and letters, is expected to fail on
    // leaving.
    const Caso casi[] = {
        {"a council of the archive, in another case", QStringLiteral("torino"), QStringLiteral("torino"), false, false},
        {"a blank becomes a dash", QStringLiteral("1 roma"), QStringLiteral("1-roma"), false, false},
        {"a council not in the archive", QStringLiteral("2 ROMA"), QStringLiteral("2-ROMA"), true, false},
        {"punctuation refused", QStringLiteral("RO;,.:_!£$%&/()=MA"), QStringLiteral("ROMA"), true, false},
        {"a segment of digits and letters", QStringLiteral("1A-ROMA"), QStringLiteral("1A-ROMA"), true, true},
        {"nothing typed", QString(), QString(), false, false},
    };
    Scheda &s = apri();
    attiva(s);
    // Records each text of the box with its colour. This catches the red "ERRORE!!!" that shows
    // only briefly before the box is emptied.
    QList<std::pair<QString, QColor>> visti;
    QObject::connect(s.TEXT17, &QComboBox::editTextChanged, &s, [&](const QString &t) {
        visti.append({t, s.TEXT17->palette().color(QPalette::Text)});
    });
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        s.TEXT17->setFocus();
        s.TEXT17->setEditText(QString());
        // Reset for each case, so that typing alone must set the flag, and typing nothing must
        // leave it unset.
        SchedaModificata = false;
        visti.clear();
        QTest::keyClicks(s.TEXT17, c.digitato);
        EXPECT_EQ(s.TEXT17->currentText(), c.mostrato);
        EXPECT_EQ(s.NUOVO->isVisibleTo(&s), c.nuovo);
        if (c.nuovo)
            EXPECT_EQ(s.NUOVO->y() + s.NUOVO->height(), s.TEXT17->y());
        EXPECT_EQ(SchedaModificata, !c.digitato.isEmpty());

        s.Text1[0].setFocus();  // leaving the box
        attendi();
        // The flash is found by its text and red colour among all the texts the box showed.
        const bool lampo = visti.contains({QStringLiteral("ERRORE!!!"), QColor(255, 0, 0)});
        EXPECT_EQ(lampo, c.errore);
        if (c.errore) {
            EXPECT_EQ(s.TEXT17->currentText(), QString());
            EXPECT_EQ(s.TEXT17->palette().color(QPalette::Text), QColor(0, 0, 0));
            // The focus may sit on the combo itself or on its edit box.
            EXPECT_TRUE(s.focusWidget() == s.TEXT17 || s.focusWidget() == s.TEXT17->lineEdit());
            EXPECT_TRUE(SchedaModificata);
            EXPECT_FALSE(s.NUOVO->isVisibleTo(&s));
        } else {
            EXPECT_EQ(s.TEXT17->currentText(), c.mostrato);
            EXPECT_EQ(s.focusWidget(), &s.Text1[0]);
        }
    }
    SchedaModificata = false;
}

// Alt+C, the access key of "CONFERMA", confirms without leaving the council box: a malformed code is
// checked all the same, as leaving the box checks it. It flashes "ERRORE!!!", the box is emptied and keeps
// the focus, and nothing is saved: the card stays edited, and new when it was.
TEST_F(SchedaTest, AltCChecksTheCouncilCodeAsLeavingTheBoxDoes)
{
    const QList<qint64> ids = treSchede();
    Scheda &s = apri();
    attiva(s);
    QList<std::pair<QString, QColor>> visti;
    QObject::connect(s.TEXT17, &QComboBox::editTextChanged, &s, [&](const QString &t) {
        visti.append({t, s.TEXT17->palette().color(QPalette::Text)});
    });
    // First the first card, edited, then a new card filled with every required field, so only the
    // council code can stop the save.
    for (const bool nuova : {false, true}) {
        SCOPED_TRACE(nuova ? "a new card" : "an edited card");
        if (nuova) {
            QTest::mouseClick(s.Aggiungi, Qt::LeftButton);
            scrivi(s.Text1[0], QStringLiteral("NERI"));
            scrivi(s.Text1[1], QStringLiteral("PAOLO"));
            scrivi(s.Text1[2], QStringLiteral("VIA PO"));
            scrivi(s.Text1[16], QString::number(kAnno - 30));
            s.Combo1[0].setCurrentIndex(0);
            for (int i : {2, 3, 4})
                s.Combo1[i].setCurrentIndex(0);
            s.sidtEdit1[1].setText(QStringLiteral("01/02/2020"));
        }
        s.TEXT17->setFocus();
        s.TEXT17->setEditText(QString());
        // "12" and "A-1-ROMA" are both expected to be refused.
        QTest::keyClicks(s.TEXT17, nuova ? QStringLiteral("A-1-ROMA") : QStringLiteral("12"));
        ASSERT_TRUE(SchedaModificata);
        visti.clear();
        // The Alt+C click may be delivered later as a shortcut, so the spy waits up to five
        // seconds when no click has come yet.
        QSignalSpy premuto(s.Tasto1, &QPushButton::clicked);
        QTest::keyClick(s.TEXT17, Qt::Key_C, Qt::AltModifier);
        ASSERT_TRUE(premuto.count() > 0 || premuto.wait(5000));
        attendi();
        EXPECT_TRUE(visti.contains({QStringLiteral("ERRORE!!!"), QColor(255, 0, 0)}));
        EXPECT_EQ(s.TEXT17->currentText(), QString());
        EXPECT_TRUE(s.focusWidget() == s.TEXT17 || s.focusWidget() == s.TEXT17->lineEdit());
        EXPECT_TRUE(SchedaModificata);
        EXPECT_EQ(s.isNuova(), nuova);
        // No row was added, and the stored council stays "TORINO".
        EXPECT_EQ(idsArchivio(), ids);
        EXPECT_EQ(valore(ids[0], QStringLiteral("consiglio")).toString(), QStringLiteral("TORINO"));
    }
    SchedaModificata = false;
}

// A code stored as it is (brought in by an import, say) that the check would refuse, in a box the user
// never entered: CONFERMA saves the card's other edits and keeps the code, as leaving no box checks it.
TEST_F(SchedaTest, AStoredCouncilCodeIsKeptWhenTheUserNeverEnteredItsBox)
{
    // The council check runs only when the box is entered, so this stored "12" passes through the
    // save unchanged while the telephone edit is written.
    const qint64 id = aggiungi(con(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")), QStringLiteral("consiglio"),
                                   QStringLiteral("12")));
    Scheda &s = apri();
    attiva(s);
    ASSERT_EQ(s.TEXT17->currentText(), QStringLiteral("12"));
    scrivi(s.Text1[8], QStringLiteral("0612"));
    QTest::mouseClick(s.Tasto1, Qt::LeftButton);
    attendi();
    EXPECT_FALSE(SchedaModificata);
    EXPECT_EQ(s.TEXT17->currentText(), QStringLiteral("12"));
    EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("0612"));
    EXPECT_EQ(valore(id, QStringLiteral("consiglio")).toString(), QStringLiteral("12"));
}

TEST_F(SchedaTest, AWideValueShowsItsStartAndADateTypedAfterAClickAtTheRightEdgeGoesIn)
{
    aggiungi(con(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")), QStringLiteral("email"),
                 QStringLiteral("M.ROSSI@EXAMPLE.ORG")));
    Scheda &s = apri();
    // The e-mail is wider than its box: the card shows its start.
    ASSERT_EQ(s.Text1[7].text(), QStringLiteral("M.ROSSI@EXAMPLE.ORG"));
    ASSERT_GT(s.Text1[7].fontMetrics().horizontalAdvance(s.Text1[7].text()), s.Text1[7].width());
    // With the cursor at position 0, the box shows the start of the value.
    EXPECT_EQ(s.Text1[7].cursorPosition(), 0);

    // The entry date emptied, then two clicks at its right edge and a date typed.
    attiva(s);
    QLineEdit &data = s.sidtEdit1[1];
    // A point three pixels inside the box's right edge.
    const QPoint destra(data.width() - 3, data.height() / 2);
    QTest::mouseClick(&data, Qt::LeftButton, {}, destra);
    attendi();
    QTest::keyClick(&data, Qt::Key_Delete);
    // Delete after a click empties the date box, as dataVuota reports.
    EXPECT_TRUE(scheda::dataVuota(&data));
    QTest::mouseClick(&data, Qt::LeftButton, {}, destra);
    // Eight digits typed after a click at the right edge fill the date from its start as day,
    // month and year.
    QTest::keyClicks(&data, QStringLiteral("03042021"));
    EXPECT_EQ(data.text(), QStringLiteral("03/04/2021"));

    // The list's entry-date filter box alike.
    SchedaModificata = false;
    Scheda::unload();
    QLineEdit *filtro = lista().Bdata;
    QTest::mouseClick(filtro, Qt::LeftButton, {}, QPoint(filtro->width() - 3, filtro->height() / 2));
    QTest::keyClicks(filtro, QStringLiteral("01012000"));
    EXPECT_EQ(filtro->text(), QStringLiteral("01/01/2000"));
}

TEST_F(SchedaTest, WindowTakesItsPlaceFromSchedaCfg)
{
    treSchede();
    struct Caso {
        const char *nome;
        std::optional<QByteArray> contenuto;  // none: no file
        // The file holds the top on its first line and the left on its second, in twips. A missing
        // value places the card against the bottom or right edge of the screen.
        std::optional<int> sopra, sinistra;   // twips; none: the bottom-right corner of the screen
    };
    const Caso casi[] = {
        {"top and left", QByteArray(" 1200\r\n 300\r\n"), 1200, 300},
        {"one line: the top only", QByteArray(" 1200\r\n"), 1200, std::nullopt},
        {"no file", std::nullopt, std::nullopt, std::nullopt},
        {"off the screen, and a line that is no number", QByteArray("-120\r\nabc\r\n"), -120, 0},
    };
    // The expected corner uses the whole screen geometry of the primary screen.
    const QRect schermo = QGuiApplication::primaryScreen()->geometry();
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        // The file is removed and then written fresh for each case, and the card is unloaded after
        // each one, so every apri places a new card from this case's file.
        QFile::remove(file(QStringLiteral("scheda.cfg")));
        if (c.contenuto) {
            QFile f(file(QStringLiteral("scheda.cfg")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.contenuto);
        }
        Scheda &s = apri();
        // For example, 1200 twips give the top at twipsToPixelsY(1200). With no value, the top is
        // the screen height minus the card's height.
        EXPECT_EQ(s.y(), c.sopra ? vb::twipsToPixelsY(*c.sopra) : schermo.height() - s.height());
        EXPECT_EQ(s.x(), c.sinistra ? vb::twipsToPixelsX(*c.sinistra) : schermo.width() - s.width());
        Scheda::unload();
        Lista::unload();
        flush();
    }
}

}  // namespace
