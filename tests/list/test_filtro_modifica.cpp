// The list's custom filter dialog and its mass change of one field, driven through the list window on
// small archives copied from the model.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <sqlite3.h>

#include "list/FiltroP.h"
#include "platform/db/native.h"
#include "list/Lista.h"
#include "list/ModificaCAMPI.h"
#include "platform/db/db.h"
#include "platform/forms/forms.h"
#include "platform/forms/msgbox.h"
#include "common/Globali.h"
#include "shell/Main.h"
#include "tests/common/archive_fixture.h"
#include "tests/common/testutil.h"

using namespace Globali;

namespace {

using testutil::Campi;

// Fixture for the custom filter and mass change tests. Its helpers open the dialogs through
// vb::ModalScript, click and type in them as a user would, and read fields back from the archive
// file.
class Tools1Test : public testutil::OpenArchiveTest
{
protected:
    // The value of one field of every card, by id.
    QMap<qint64, QVariant> valori(const QString &campo)
    {
        // Keyed by id, so a loop over the map's values runs in id order.
        QMap<qint64, QVariant> out;
        // Opens its own connection on every call and closes it before returning, so it reads what
        // the dialogs committed.
        db::Database d = db::openDatabase(archivio);
        db::Recordset rs = d.openRecordset(QStringLiteral("select id, ") + campo + QStringLiteral(" from schedap"));
        // Column 0 is the id, column 1 the requested field; a Null field comes back as a null
        // QVariant.
        for (; !rs.eof(); rs.moveNext())
            out[rs.value(0).toLongLong()] = rs.value(1);
        d.close();
        return out;
    }

    // Shows the list window's single instance; each test then clicks the list buttons that open
    // the dialogs.
    Lista &apri()
    {
        Lista &l = Lista::instance();
        l.Show();
        return l;
    }

    // A click on the item of a list box that shows this text.
    static void clicca(QListWidget *lista, const QString &testo)
    {
        // MatchExactly means the text must be the item's whole text. A failed ASSERT returns from
        // this helper only, and the test goes on.
        const QList<QListWidgetItem *> trovati = lista->findItems(testo, Qt::MatchExactly);
        ASSERT_FALSE(trovati.isEmpty()) << testo.toStdString();
        // Scrolls first, so visualItemRect gives a rectangle inside the viewport; an item out of
        // view would take the click outside it.
        lista->scrollToItem(trovati.first());
        // A real mouse click rather than setCurrentRow, so the dialog's own click handlers run.
        QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, lista->visualItemRect(trovati.first()).center());
    }

    // Opens the custom filter from the list's button and lets `passi` drive it.
    static void filtroPersonalizzato(Lista &l, const std::function<void(FiltroP &)> &passi)
    {
        // The script is pushed before the click; when the button opens FiltroP modally, the script
        // gets the window and runs passi. dynamic_cast on a reference throws std::bad_cast if
        // another kind of window opens.
        vb::ModalScript::push([passi](QWidget &w) { passi(dynamic_cast<FiltroP &>(w)); });
        QTest::mouseClick(l.Command3, Qt::LeftButton);
        // No script left pending proves the dialog opened and used the script; a left-over one
        // would be handed to the next modal window.
        ASSERT_FALSE(vb::ModalScript::hasPending());
    }

    // Opens the mass change from the list's button and lets `passi` drive it; it is closed afterwards.
    static void modificaCampi(Lista &l, const std::function<void(ModificaCAMPI &)> &passi)
    {
        // Command3 is clicked once passi has run, so the dialog closes and the list's modal call
        // returns.
        vb::ModalScript::push([passi](QWidget &w) {
            auto &m = dynamic_cast<ModificaCAMPI &>(w);
            passi(m);
            QTest::mouseClick(m.Command3, Qt::LeftButton);
        });
        QTest::mouseClick(l.SSCommand5, Qt::LeftButton);
        ASSERT_FALSE(vb::ModalScript::hasPending());
    }

    // findText gives -1 when no entry shows this text; the ASSERT stops before an index is set.
    static void scegliCampo(ModificaCAMPI &m, const QString &voce)
    {
        const int i = m.Combo1->findText(voce);
        ASSERT_GE(i, 0) << voce.toStdString();
        m.Combo1->setCurrentIndex(i);
    }

    // Types a value and runs the pass, answering the confirmation with `risposta` (0: no question expected).
    static void attiva(ModificaCAMPI &m, const QString &digitato, int risposta = vb::vbYes)
    {
        // A null string leaves List3 as it is, keeping a code already picked through List4; an
        // empty string that is not null would clear it.
        if (!digitato.isNull()) {
            m.List3->clearEditText();
            // Typed key by key into the combo's line edit, so the dialog's key handling runs; a
            // later test shows "12ab" turning into "12AB".
            QTest::keyClicks(m.List3->lineEdit(), digitato);
        }
        // With 0 no answer is queued, so a test passes 0 only where the dialog must answer with an
        // error and ask nothing.
        if (risposta != 0)
            vb::MsgBoxScript::push(risposta);
        QTest::mouseClick(m.Command1, Qt::LeftButton);
    }

    static QString ultimoMessaggio()
    {
        // Empty QString when no message box was shown.
        const QList<vb::MsgBoxRecord> log = vb::MsgBoxScript::log();
        return log.isEmpty() ? QString() : log.last().prompt;
    }

    static QString resoconto(int cambiate, int rifiutate)
    {
        // The report shown after a pass, its two lines split by "\r"; for 600 cards of which a
        // rule refuses two it reads 598 and 2.
        return QStringLiteral("Schede modificate: %1\rSchede che non accettano il valore (rimaste come erano): %2")
            .arg(cambiate)
            .arg(rifiutate);
    }
};

// ---- custom filter -------------------------------------------------------------------------------

TEST_F(Tools1Test, RefusedCustomFilterIsDroppedWithOneMessageAndTheBarGoesOn)
{
    // aggiungi returns the new card's id, kept to compare with the ids the list shows.
    const qint64 rossi = aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSI")}});
    const qint64 bianchi = aggiungi({{QStringLiteral("cognome"), QStringLiteral("BIANCHI")}});
    Lista &l = apri();

    // "Testo contenente" with a typed "[": the bracket matches only itself, so no card is shown.
    filtroPersonalizzato(l, [&](FiltroP &f) {
        clicca(f.Combo1, QStringLiteral("Cognome:"));
        clicca(f.List2, QStringLiteral("Testo contenente"));
        QTest::keyClicks(f.Text2, QStringLiteral("[R"));
        QTest::mouseClick(f.Fatto, Qt::LeftButton);
    });
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_TRUE(idsLista(l).isEmpty());

    // A condition the engine refuses: a pattern with an open bracket.
    FiltroPers = QStringLiteral("cognome like \"[R\"");
    l.filtro();
    // A single message; then both globals are cleared, the button reads "Filtro Disattivo" and
    // both cards are back.
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const QString avviso = vb::MsgBoxScript::log().at(0).prompt;
    EXPECT_TRUE(avviso.startsWith(QStringLiteral("Il filtro non può essere applicato:\r"))) << avviso.toStdString();
    EXPECT_TRUE(avviso.contains(QStringLiteral("Stringa di criteri non valida"))) << avviso.toStdString();
    // The message carries the Italian description of the error and not the engine's English text.
    EXPECT_FALSE(avviso.contains(QStringLiteral("Invalid"))) << avviso.toStdString();
    EXPECT_TRUE(FiltroPers.isEmpty());
    EXPECT_TRUE(DescrFiltroPers.isEmpty());
    EXPECT_EQ(l.Command3->text(), QStringLiteral("Filtro Disattivo"));
    EXPECT_EQ(idsLista(l), (QList<qint64>{rossi, bianchi}));

    // The filter bar works on, without a further message.
    QTest::keyClicks(&l.Text1[1], QStringLiteral("BI"));
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(idsLista(l), QList<qint64>{bianchi});
    EXPECT_EQ(l.Command3->text(), QStringLiteral("Filtro Disattivo"));
}

TEST_F(Tools1Test, CustomFilterBuildsTheWorkedConditionAndTheListAppliesIt)
{
    const qint64 rossi = aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSI")}, {QStringLiteral("annon"), 1960}});
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("Rossi")}, {QStringLiteral("annon"), 1940}});
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("BIANCHI")}, {QStringLiteral("annon"), 1970}});
    Lista &l = apri();

    QString inCorso, campi;
    filtroPersonalizzato(l, [&](FiltroP &f) {
        // Twenty fields; the last is a coded field whose label in Combo1 differs from the field
        // name in List1.
        EXPECT_EQ(f.Combo1->count(), 20);
        EXPECT_EQ(f.Combo1->item(19)->text(), QStringLiteral("Occupazione Lista"));
        EXPECT_EQ(f.List1->item(19)->text(), QStringLiteral("Occupazione"));
        clicca(f.Combo1, QStringLiteral("Cognome:"));
        // The surnames of the archive are offered.
        EXPECT_EQ(f.List3->findItems(QStringLiteral("BIANCHI"), Qt::MatchExactly).size(), 1);
        clicca(f.List2, QStringLiteral("Uguale"));
        QTest::keyClicks(f.Text2, QStringLiteral("rossi"));
        // Command2[0] adds the term with AND, Command2[1] with OR, as the conditions in these
        // tests show.
        QTest::mouseClick(&f.Command2[0], Qt::LeftButton);
        clicca(f.Combo1, QStringLiteral("Anno:"));
        clicca(f.List2, QStringLiteral("Maggiore"));
        QTest::keyClicks(f.Text2, QStringLiteral("1950"));
        // Read before Fatto: the dialog's text shows the terms so far plus the one being built, in
        // capitals.
        inCorso = f.Text1->toPlainText();
        QTest::mouseClick(f.Fatto, Qt::LeftButton);
    });

    // The description in the dialog shows the typed value upper-cased and joins lines with "\n".
    EXPECT_EQ(inCorso, QStringLiteral("COGNOME [uguale] ROSSI AND\nANNO [maggiore] 1950"));
    // In the condition the value stays as typed, "rossi"; the first term's trailing AND joins the
    // second term, and the last ends with a blank.
    EXPECT_EQ(FiltroPers, QStringLiteral("Cognome = \"rossi\" AND ANNOn > 1950 "));
    // The stored description uses "\r\n" where the dialog showed "\n".
    EXPECT_EQ(DescrFiltroPers, QStringLiteral("COGNOME [uguale] ROSSI AND\r\nANNO [maggiore] 1950 "));
    // The list adds the condition in parentheses after " and" to its own record source.
    EXPECT_TRUE(l.Data1->recordSource().contains(QStringLiteral(" and(Cognome = \"rossi\" AND ANNOn > 1950 )")));
    // "rossi" picks ROSSI, so the equality ignores case; the 1940 Rossi is left out by the year.
    EXPECT_EQ(idsLista(l), QList<qint64>{rossi});
    EXPECT_EQ(l.Command3->text(), QStringLiteral("Filtro Attivo"));
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
}

TEST_F(Tools1Test, CustomFilterClosedWithItsCloseBoxIsCancelled)
{
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSI")}});
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("BIANCHI")}});
    Lista &l = apri();

    filtroPersonalizzato(l, [&](FiltroP &f) {
        clicca(f.Combo1, QStringLiteral("Cognome:"));
        clicca(f.List2, QStringLiteral("Uguale"));
        clicca(f.List3, QStringLiteral("ROSSI"));
        QTest::mouseClick(&f.Command2[0], Qt::LeftButton);
        // Adding a term writes it into FiltroPers at once, so cancelling must undo it.
        ASSERT_EQ(FiltroPers, QStringLiteral("Cognome = \"ROSSI\" AND "));
        // close() stands for the close box, in place of Fatto.
        f.close();
    });

    // Both globals cleared and the record source has no added condition: the half-built filter is
    // dropped.
    EXPECT_TRUE(FiltroPers.isEmpty());
    EXPECT_TRUE(DescrFiltroPers.isEmpty());
    EXPECT_FALSE(l.Data1->recordSource().contains(QStringLiteral("and(")));
    EXPECT_EQ(idsLista(l).size(), 2);
    EXPECT_EQ(l.Command3->text(), QStringLiteral("Filtro Disattivo"));
}

TEST_F(Tools1Test, CustomFilterTakesCodesFromTheListsAndDigitsForNumbers)
{
    const qint64 aderente = aggiungi({{QStringLiteral("cognome"), QStringLiteral("A")}, {QStringLiteral("tipo"), 2}});
    const qint64 anno = aggiungi({{QStringLiteral("cognome"), QStringLiteral("B")}, {QStringLiteral("tipo"), 1},
                                  {QStringLiteral("annon"), 1960}});
    const qint64 studente = aggiungi({{QStringLiteral("cognome"), QStringLiteral("C")}, {QStringLiteral("tipo"), 1},
                                      {QStringLiteral("occupazione"), 3}});
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("D")}, {QStringLiteral("tipo"), 1}, {QStringLiteral("annon"), 1961}});
    Lista &l = apri();

    filtroPersonalizzato(l, [&](FiltroP &f) {
        // The card kind: its two words, nothing typed; no term without a word picked.
        EXPECT_EQ(f.Combo1->currentRow(), 0);
        EXPECT_FALSE(f.Text2->isEnabled());
        EXPECT_EQ(f.List3->count(), 2);
        clicca(f.List2, QStringLiteral("Testo contenente"));
        // Containment is refused for this field: no operator stays selected.
        EXPECT_EQ(f.List2->currentRow(), -1);  // containment is for text fields
        clicca(f.List2, QStringLiteral("Uguale"));
        // With no word picked the OR button adds nothing.
        QTest::mouseClick(&f.Command2[1], Qt::LeftButton);
        EXPECT_TRUE(FiltroPers.isEmpty());
        clicca(f.List3, QStringLiteral("ADERENTE"));
        QTest::mouseClick(&f.Command2[1], Qt::LeftButton);
        // The word ADERENTE is written as its code 2.
        EXPECT_EQ(FiltroPers, QStringLiteral("tipo = 2 OR "));

        // A number field: digits only, Backspace works.
        clicca(f.Combo1, QStringLiteral("Anno:"));
        clicca(f.List2, QStringLiteral("Uguale"));
        // The key filter drops the letter, so "19a5" gives "195"; Backspace removes the 5 and "60"
        // completes 1960.
        QTest::keyClicks(f.Text2, QStringLiteral("19a5"));
        EXPECT_EQ(f.Text2->text(), QStringLiteral("195"));
        QTest::keyClick(f.Text2, Qt::Key_Backspace);
        QTest::keyClicks(f.Text2, QStringLiteral("60"));
        EXPECT_EQ(f.Text2->text(), QStringLiteral("1960"));
        QTest::mouseClick(&f.Command2[1], Qt::LeftButton);

        // The coded occupation: its names shown, its code in the condition and the description.
        clicca(f.Combo1, QStringLiteral("Occupazione Lista"));
        // A coded field shows List4 with the names; picking Studente puts its code 3 in the
        // description and in the condition.
        EXPECT_TRUE(f.List4->isVisible());
        clicca(f.List2, QStringLiteral("Uguale"));
        clicca(f.List4, QStringLiteral("Studente"));
        EXPECT_TRUE(f.Text1->toPlainText().endsWith(QStringLiteral("OCCUPAZIONE LISTA [uguale] 3")));
        QTest::mouseClick(f.Fatto, Qt::LeftButton);
    });

    // Terms joined by OR; card D, born in 1961, matches none of them.
    EXPECT_EQ(FiltroPers, QStringLiteral("tipo = 2 OR ANNOn = 1960 OR Occupazione = 3 "));
    EXPECT_EQ(DescrFiltroPers, QStringLiteral("TIPO [uguale] ADERENTE OR\r\nANNO [uguale] 1960 OR\r\n"
                                              "OCCUPAZIONE LISTA [uguale] 3 "));
    EXPECT_EQ(idsLista(l), (QList<qint64>{aderente, anno, studente}));
}

TEST_F(Tools1Test, CustomFilterQuotesATypedTextSafely)
{
    // A surname holding a double quote.
    const qint64 virgolette = aggiungi({{QStringLiteral("cognome"), QStringLiteral("DE RO\"SSI")}});
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSI")}});
    Lista &l = apri();

    filtroPersonalizzato(l, [&](FiltroP &f) {
        clicca(f.Combo1, QStringLiteral("Cognome:"));
        clicca(f.List2, QStringLiteral("Testo contenente"));
        QTest::keyClicks(f.Text2, QStringLiteral("ro\"ssi"));
        QTest::mouseClick(f.Fatto, Qt::LeftButton);
    });

    // The quote is doubled inside the quoted text and "*" wildcards surround it for containment;
    // only that card is found and no message comes.
    EXPECT_EQ(FiltroPers, QStringLiteral("Cognome like \"*ro\"\"ssi*\" "));
    EXPECT_EQ(idsLista(l), QList<qint64>{virgolette});
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
}

// Moving through the dialog with Tab chooses nothing: no operator the user did not pick, and the
// typed value is not emptied by entering the value list.
TEST_F(Tools1Test, CustomFilterTabbingChoosesNothing)
{
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSI")}});
    Lista &l = apri();

    filtroPersonalizzato(l, [&](FiltroP &f) {
        // The window is activated and waited for, so focus and Tab behave as they do for a user.
        f.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        clicca(f.Combo1, QStringLiteral("Cognome:"));
        f.Combo1->setFocus(Qt::OtherFocusReason);
        // Tab from the field list moves focus to List2 but selects no operator, and the dialog's
        // text still shows only the field.
        QTest::keyClick(f.Combo1, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), f.List2);
        EXPECT_EQ(f.List2->currentRow(), -1);
        EXPECT_EQ(f.Text1->toPlainText(), QStringLiteral("COGNOME"));

        clicca(f.List2, QStringLiteral("Uguale"));
        f.Text2->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(f.Text2, QStringLiteral("bianchi"));
        // Tab from Text2 into List3 selects no row and keeps the typed text.
        QTest::keyClick(f.Text2, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), f.List3);
        EXPECT_EQ(f.List3->currentRow(), -1);
        EXPECT_EQ(f.Text2->text(), QStringLiteral("bianchi"));
        QTest::mouseClick(f.Fatto, Qt::LeftButton);
    });

    EXPECT_EQ(FiltroPers, QStringLiteral("Cognome = \"bianchi\" "));
}

// ---- mass change ---------------------------------------------------------------------------------

TEST_F(Tools1Test, MassChangeOffersTheListsFieldsAndWritesCodes)
{
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i)
        ids << aggiungi({{QStringLiteral("cognome"), QStringLiteral("C%1").arg(i)}, {QStringLiteral("tipo"), 1}});
    Lista &l = apri();

    modificaCampi(l, [&](ModificaCAMPI &m) {
        // Combo1 entries carry a number after the label, as in "Tipo4" and "Cognome:10"; List1 at
        // the same row holds the field name, such as ANNOn at row 13.
        EXPECT_EQ(m.Combo1->count(), 20);
        EXPECT_EQ(m.Combo1->itemText(0), QStringLiteral("Tipo4"));
        EXPECT_EQ(m.Combo1->itemText(1), QStringLiteral("Cognome:10"));
        EXPECT_EQ(m.Combo1->itemText(19), QStringLiteral("Occupazione Lista"));
        EXPECT_EQ(m.List1->item(13)->text(), QStringLiteral("ANNOn"));
        EXPECT_EQ(m.TDBGrid1->Columns(1).Caption(), QStringLiteral("Cognome:"));
        // The list has no filter, so Label5 says so and RecordT counts all three cards.
        EXPECT_EQ(m.Label5->text(), QStringLiteral("Nessun Filtro"));
        EXPECT_EQ(m.RecordT->text(), QStringLiteral("N. 3 Record"));

        // The first key hides the warning.
        EXPECT_TRUE(m.Picture1->isVisible());
        // Any key, even Shift alone, hides Picture1.
        QTest::keyClick(m.Combo1, Qt::Key_Shift);
        EXPECT_FALSE(m.Picture1->isVisible());

        // The card kind: names over hidden codes, the first preselected.
        EXPECT_FALSE(m.valore_libero);
        EXPECT_TRUE(m.List4->isVisible());
        EXPECT_FALSE(m.List3->isVisible());
        EXPECT_EQ(m.List4->count(), 2);
        EXPECT_EQ(m.List4->currentText(), QStringLiteral("Struttura"));
        // Choosing the second name puts "2" in List3, the value the pass writes.
        m.List4->setCurrentIndex(1);
        EXPECT_EQ(m.List3->currentText(), QStringLiteral("2"));
        // A null string keeps the picked code; the default answer Yes accepts the no-filter
        // warning.
        attiva(m, QString());
    });

    // Every card now holds tipo 2.
    for (qint64 id : ids)
        EXPECT_EQ(valori(QStringLiteral("tipo")).value(id).toInt(), 2) << id;
    EXPECT_EQ(ultimoMessaggio(), resoconto(3, 0));
    EXPECT_EQ(vb::MsgBoxScript::log().last().title, QStringLiteral("Modifica Campi"));
}

TEST_F(Tools1Test, MassChangeMessagesAndNumberReading)
{
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i)
        ids << aggiungi({{QStringLiteral("cognome"), QStringLiteral("C%1").arg(i)}, {QStringLiteral("annon"), 1900}});
    Lista &l = apri();
    // The year of every card, in id order because valori returns a QMap.
    const auto anni = [&] {
        QList<int> out;
        for (const QVariant &v : valori(QStringLiteral("annon")))
            out << v.toInt();
        return out;
    };

    QList<vb::MsgBoxRecord> messaggi;
    QList<int> dopo12ab, dopoAbc;
    modificaCampi(l, [&](ModificaCAMPI &m) {
        scegliCampo(m, QStringLiteral("Citta:10"));
        // Nothing typed or picked: the dialog shows an error and asks nothing, hence the answer 0.
        attiva(m, QString(), 0);  // nothing typed or picked
        scegliCampo(m, QStringLiteral("Paese4"));
        // No code picked for Paese gives the second error, "Valore non corretto".
        m.List3->setCurrentIndex(-1);     // no code picked
        attiva(m, QString(), 0);
        scegliCampo(m, QStringLiteral("Anno:4"));
        // No to the warning leaves every year at 1900, which the check inside the dialog proves.
        attiva(m, QStringLiteral("12ab"), vb::vbNo);
        EXPECT_EQ(m.List3->currentText(), QStringLiteral("12AB"));  // typed in capitals
        EXPECT_EQ(anni(), (QList<int>{1900, 1900, 1900}));
        // Yes writes the number read from "12AB", giving 12; "abc" gives 0.
        attiva(m, QStringLiteral("12ab"), vb::vbYes);
        dopo12ab = anni();
        attiva(m, QStringLiteral("abc"), vb::vbYes);
        dopoAbc = anni();
        messaggi = vb::MsgBoxScript::log();
    });

    EXPECT_EQ(dopo12ab, (QList<int>{12, 12, 12}));
    EXPECT_EQ(dopoAbc, (QList<int>{0, 0, 0}));
    // Seven messages: two errors, the warning answered No, then warning and report for each of the
    // two passes answered Yes, so the reports sit at 4 and 6.
    ASSERT_EQ(messaggi.size(), 7);
    EXPECT_EQ(messaggi[0].prompt, QStringLiteral("Inserisci un valore o selezionalo dalla lista!"));
    EXPECT_EQ(messaggi[0].title, QStringLiteral("Errore"));
    EXPECT_EQ(messaggi[0].buttons, vb::vbCritical);
    EXPECT_EQ(messaggi[1].prompt, QStringLiteral("Valore non corretto! Selezionare un valore dalla lista!"));
    EXPECT_EQ(messaggi[2].prompt,
              QStringLiteral("ATTENZIONE NON HAI APPLICATO NESSUN FILTRO!!!\rLA MODIFICA VERRA' APPLICATTA A TUTTI I "
                             "RECORDS DEL FILE!\rOperazione non annullabile! Vuoi Contiunuare comumque?"));
    EXPECT_EQ(messaggi[2].title, QStringLiteral("Attenzione"));
    // Yes/No buttons with the critical icon.
    EXPECT_EQ(messaggi[2].buttons, vb::vbYesNo + vb::vbCritical);
    EXPECT_EQ(messaggi[4].prompt, resoconto(3, 0));
    EXPECT_EQ(messaggi[6].prompt, resoconto(3, 0));
}

TEST_F(Tools1Test, MassChangeWritesTheListsSetOrTheSelectedRows)
{
    QList<qint64> c;
    for (int i = 1; i <= 4; ++i)
        c << aggiungi({{QStringLiteral("cognome"), QStringLiteral("C%1").arg(i)}, {QStringLiteral("citta"), QStringLiteral("TORINO")}});
    const qint64 altro = aggiungi({{QStringLiteral("cognome"), QStringLiteral("X")}, {QStringLiteral("citta"), QStringLiteral("TORINO")}});
    Lista &l = apri();
    // The list's surname filter "C" keeps C1 to C4 and leaves out X.
    l.Text1[1].setText(QStringLiteral("C"));
    ASSERT_EQ(DescrFiltro, QStringLiteral(" Cognome: C"));

    QString avviso, filtro;
    modificaCampi(l, [&](ModificaCAMPI &m) {
        filtro = m.Label5->text();
        scegliCampo(m, QStringLiteral("Citta:10"));
        attiva(m, QStringLiteral("milano"));
        // The first message of the pass is the warning, which names the active filter.
        avviso = vb::MsgBoxScript::log().first().prompt;
    });
    // Label5 repeats the list's filter description after "Filtro Attivo su: ".
    EXPECT_EQ(filtro, QStringLiteral("Filtro Attivo su:  Cognome: C"));
    EXPECT_TRUE(avviso.startsWith(QStringLiteral("ATTENZIONE HAI APPLICATO QUESTO FILTRO:  Cognome: C\r"
                                                 "LA MODIFICA VERRA' A QUESTI RECORDS!\r")));
    EXPECT_EQ(ultimoMessaggio(), resoconto(4, 0));
    QMap<qint64, QVariant> citta = valori(QStringLiteral("citta"));
    for (qint64 id : c)
        EXPECT_EQ(citta.value(id).toString(), QStringLiteral("MILANO")) << id;
    EXPECT_EQ(citta.value(altro).toString(), QStringLiteral("TORINO"));

    // Two rows selected in the filtered list: only those cards change.
    for (db::Recordset r = l.Data1->recordset().clone(); !r.eof(); r.moveNext())
        if (r.value(QStringLiteral("id")).toLongLong() == c[1] || r.value(QStringLiteral("id")).toLongLong() == c[3])
            l.TDBGrid1->SelBookmarks().Add(r.bookmark());
    modificaCampi(l, [&](ModificaCAMPI &m) {
        scegliCampo(m, QStringLiteral("Citta:10"));
        attiva(m, QStringLiteral("roma"));
    });
    // Only the two selected cards change, so the report counts 2.
    EXPECT_EQ(ultimoMessaggio(), resoconto(2, 0));
    citta = valori(QStringLiteral("citta"));
    EXPECT_EQ(citta.value(c[0]).toString(), QStringLiteral("MILANO"));
    EXPECT_EQ(citta.value(c[1]).toString(), QStringLiteral("ROMA"));
    EXPECT_EQ(citta.value(c[2]).toString(), QStringLiteral("MILANO"));
    EXPECT_EQ(citta.value(c[3]).toString(), QStringLiteral("ROMA"));
    EXPECT_EQ(citta.value(altro).toString(), QStringLiteral("TORINO"));
}

TEST_F(Tools1Test, MassChangeCountsRefusedCardsAndUndoesAFailedPass)
{
    QList<qint64> ids;
    for (int i = 0; i < 4; ++i)
        ids << aggiungi({{QStringLiteral("cognome"), QStringLiteral("C%1").arg(i)}, {QStringLiteral("tel"), QStringLiteral("1")},
                         {QStringLiteral("citta"), QStringLiteral("TORINO")}});
    Lista &l = apri();

    // A telephone longer than its field: every card keeps its own.
    modificaCampi(l, [&](ModificaCAMPI &m) {
        scegliCampo(m, QStringLiteral("Telefono:10"));
        // Forty-one nines, longer than the field: every card refuses, and the report counts 0
        // changed and 4 refused.
        attiva(m, QString(41, u'9'));
    });
    EXPECT_EQ(ultimoMessaggio(), resoconto(0, 4));
    for (const QVariant &v : valori(QStringLiteral("tel")))
        EXPECT_EQ(v.toString(), QStringLiteral("1"));

    // The archive fails at the third card (a plain error, and a rule that takes the transaction with
    // it): the cards written before are not left changed.
    const char *guasti[] = {
        "CREATE TRIGGER guasto BEFORE UPDATE OF citta ON schedap WHEN new.id = %1 "
        "BEGIN SELECT abs(-9223372036854775807 - 1); END",
        "CREATE TRIGGER guasto BEFORE UPDATE OF citta ON schedap WHEN new.id = %1 "
        "BEGIN SELECT RAISE(ROLLBACK, 'no'); END",
    };
    // Each trigger fails on the third card: SQLite raises an integer overflow error for abs of the
    // smallest integer, and RAISE(ROLLBACK) ends the transaction.
    for (const char *guasto : guasti) {
        SCOPED_TRACE(guasto);
        {
            // A separate connection, closed again before the dialog opens, installs the trigger in
            // the file.
            db::Database d = db::openDatabase(archivio);
            // Drops the trigger of the previous round, so the CREATE below can reuse its name.
            ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), "DROP TRIGGER IF EXISTS guasto", nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), QString::fromLatin1(guasto).arg(ids[2]).toUtf8().constData(),
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            d.close();
        }
        // Cleared, so the log holds only this pass: the warning and then the error.
        vb::MsgBoxScript::reset();
        modificaCampi(l, [&](ModificaCAMPI &m) {
            scegliCampo(m, QStringLiteral("Citta:10"));
            attiva(m, QStringLiteral("milano"));
            // The dialog is still enabled after the failure.
            EXPECT_TRUE(m.isEnabled());
        });
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
        EXPECT_EQ(vb::MsgBoxScript::log().last().title, QStringLiteral("Errore"));
        // Every city is still TORINO: the writes made before the third card were undone.
        EXPECT_TRUE(ultimoMessaggio().startsWith(QStringLiteral("Nessuna scheda è stata modificata:\r")));
        for (const QVariant &v : valori(QStringLiteral("citta")))
            EXPECT_EQ(v.toString(), QStringLiteral("TORINO"));
    }
}

// On an archive that cannot be written the mass change is refused as every other write: the message
// names the file and the reason, and no card changes.
TEST_F(Tools1Test, MassChangeOnAReadOnlyArchiveNamesTheFileAndTheReason)
{
    for (int i = 0; i < 3; ++i)
        aggiungi({{QStringLiteral("cognome"), QStringLiteral("C%1").arg(i)}, {QStringLiteral("citta"), QStringLiteral("TORINO")}});
    const testutil::ScritturaDaUtente utente;
    // The file is made read-only and its bytes kept, to prove below that nothing was written.
    ASSERT_TRUE(QFile::setPermissions(archivio, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray prima = testutil::readFile(archivio);
    Lista &l = apri();

    vb::MsgBoxScript::reset();
    modificaCampi(l, [&](ModificaCAMPI &m) {
        scegliCampo(m, QStringLiteral("Citta:10"));
        attiva(m, QStringLiteral("milano"));
    });
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    const QString avviso = ultimoMessaggio();
    EXPECT_TRUE(avviso.startsWith(QStringLiteral("Nessuna scheda è stata modificata:\r"))) << avviso.toStdString();
    // The message names the file in single quotes and gives the reason in Italian.
    EXPECT_TRUE(avviso.contains(QStringLiteral("'") + archivio + QStringLiteral("'"))) << avviso.toStdString();
    EXPECT_TRUE(avviso.contains(QStringLiteral("non si può scrivere nel file (permesso negato)"))) << avviso.toStdString();
    EXPECT_EQ(testutil::readFile(archivio), prima);
    Lista::unload();
    QFile::setPermissions(archivio, QFile::ReadOwner | QFile::WriteOwner);
}

// Many cards go by groups of ids; a group holding cards that a rule of the table refuses is written
// again card by card, so only those cards keep their value and are counted as refused.
TEST_F(Tools1Test, MassChangeByGroupsRefusesOnlyTheCardsARuleRefuses)
{
    QList<int> ids;
    {
        db::Database d = db::openDatabase(archivio);
        // The 600 cards are added inside one transaction.
        db::NativeAccess::beginTrans(d);
        for (int i = 0; i < 600; ++i)
            ids << int(testutil::aggiungiRiga(d, QStringLiteral("schedap"),
                                              {{QStringLiteral("cognome"), QStringLiteral("C%1").arg(i)},
                                               {QStringLiteral("citta"), QStringLiteral("TORINO")}}));
        db::NativeAccess::commitTrans(d);
        // RAISE(ABORT) fails only the statement that touches the card with ids[10] or ids[500],
        // leaving the transaction open.
        const QString regola = QStringLiteral("CREATE TRIGGER regola BEFORE UPDATE OF citta ON schedap "
                                              "WHEN new.id IN (%1, %2) BEGIN SELECT RAISE(ABORT, 'no'); END")
                                   .arg(ids[10])
                                   .arg(ids[500]);
        ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), regola.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        d.close();
    }
    Lista &l = apri();
    modificaCampi(l, [&](ModificaCAMPI &m) {
        scegliCampo(m, QStringLiteral("Citta:10"));
        attiva(m, QStringLiteral("milano"));
    });
    // 598 changed and 2 refused: the groups holding the two cards were written again one card at a
    // time.
    EXPECT_EQ(ultimoMessaggio(), resoconto(598, 2));
    const QMap<qint64, QVariant> citta = valori(QStringLiteral("citta"));
    ASSERT_EQ(citta.size(), 600);
    // Every other card holds MILANO; the two refused ones keep TORINO.
    for (int i = 0; i < 600; ++i)
        EXPECT_EQ(citta.value(ids[i]).toString(), i == 10 || i == 500 ? QStringLiteral("TORINO") : QStringLiteral("MILANO"))
            << i;
}

}  // namespace
