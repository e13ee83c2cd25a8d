// Two copies of the program on one archive, through the real card and register windows: a record
// changed by the other copy since the window read it is not written over, the window shows it as
// stored and gives the user's edit back. An archive that cannot be written: each write is refused with
// the file and the reason, and the windows close by each of their ways, the unsaved edit dropped.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "cards/Sch_Mat.h"
#include "cards/Sch_loc.h"
#include "cards/Scheda.h"
#include "list/Aggiusta.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/forms/archivewait.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/interactive.h"
#include "platform/runtime/dates.h"
#include "tests/common/attesa_utente.h"
#include "common/Globali.h"
#include "shell/Main.h"
#include "tests/common/altro_processo.h"
#include "tests/common/archive_fixture.h"

using namespace Globali;

namespace {

using testutil::Campi;

const QString kAltroUtente = QStringLiteral("modificata da un altro utente");
const QString kRifiuto = QStringLiteral("non si può scrivere nel file (permesso negato)");

Campi struttura(const QString &cognome, const QString &nome)
{
    const int anno = vb::Today().year();
    return {{QStringLiteral("tipo"), 1},           {QStringLiteral("cognome"), cognome},
            {QStringLiteral("nome"), nome},        {QStringLiteral("sesso"), QStringLiteral("H")},
            {QStringLiteral("annon"), anno - 40},  {QStringLiteral("indirizzo"), QStringLiteral("VIA ROMA")},
            {QStringLiteral("paese"), 3},          {QStringLiteral("cap"), QStringLiteral("10100")},
            {QStringLiteral("citta"), QStringLiteral("TORINO")}, {QStringLiteral("tel"), QStringLiteral("011")},
            {QStringLiteral("occupazioneE"), QStringLiteral("TECNICO")},
            {QStringLiteral("orientatore"), QStringLiteral("BIANCHI")},
            {QStringLiteral("cittaA"), QStringLiteral("TORINO")}, {QStringLiteral("quartiere"), QStringLiteral("CENTRO")},
            {QStringLiteral("istanze"), 1},        {QStringLiteral("dataing"), QDate(anno - 2, 1, 15)},
            {QStringLiteral("livello"), 3},        {QStringLiteral("settore"), 2},
            {QStringLiteral("occupazione"), 2},    {QStringLiteral("provenienza"), 3},
            {QStringLiteral("consiglio"), QStringLiteral("TORINO")}};
}

using Utente = testutil::UtenteInAttesa;

// While a write waits for another process, what that wait lets through (a click, a key) comes once, at
// its first wait; the other process commits at the third. A wait that begins inside another tells that
// what came through started a write of its own.
struct DentroLAttesa {
    bool entrato = false, commesso = false, annidata = false;
    int dentro = 0;
    DentroLAttesa(testutil::AltroProcesso &altro, std::function<void()> arriva)
    {
        db::setBusyWait([this, &altro, arriva](int attesa) {
            annidata = annidata || dentro > 0;
            ++dentro;
            if (!entrato) {
                entrato = true;
                arriva();
            }
            if (attesa >= 2 && !commesso)
                commesso = altro.fine('C');
            --dentro;
            return true;
        });
    }
    ~DentroLAttesa() { db::setBusyWait({}); }
};

struct Concorrenza : testutil::OpenArchiveTest {
    // An action of the user while another process holds the archive: the user stops the wait in its
    // window (`smette`), or nobody is there and it runs out at once.
    static void azioneInAttesa(bool smette, const std::function<void()> &azione)
    {
        std::optional<Utente> utente;
        if (smette) {
            utente.emplace();
            db::setBusyWait([](int attesa) {
                if (QDialog *finestra = vb::archiveWaitWindow(); finestra && attesa >= 20)
                    QTest::mouseClick(finestra->findChild<QPushButton *>(QStringLiteral("SmettiDiAttendere")),
                                      Qt::LeftButton);
                return true;
            });
            vb::MsgBoxScript::push(vb::vbOK);  // (a box would be answered, not wait for a click)
        } else {
            db::setBusyWait([](int) { return false; });
        }
        azione();
        attendi();
        db::setBusyWait({});
    }

    void TearDown() override
    {
        Sch_loc::unload();
        Sch_Mat::unload();
        OpenArchiveTest::TearDown();
    }

    static void attendi()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Between the cases of one test: the card and the list closed, the archive's cards gone.
    void ricomincia()
    {
        SchedaModificata = false;
        Scheda::unload();
        Lista::unload();
        flush();
        db::Database d = db::openDatabase(archivio);
        d.execute(QStringLiteral("delete * from schedap"));
        d.close();
        vb::MsgBoxScript::reset();
    }

    // The list with the card toggle down, the card on the list's first card.
    static Scheda &apri()
    {
        Lista &l = Lista::instance();
        l.Show();
        tryStep([&] { l.Data1->recordset().moveFirst(); });
        l.TAscheda->setChecked(true);
        attendi();
        Scheda *s = Scheda::existing();
        EXPECT_TRUE(s);
        return *s;
    }

    static void scrivi(QLineEdit &box, const QString &testo)
    {
        box.setFocus();
        box.selectAll();
        box.del();
        QTest::keyClicks(&box, testo);
    }

    static void conferma(Scheda &s)
    {
        QTest::mouseClick(s.Tasto1, Qt::LeftButton);
        attendi();
    }

    // "Crea Sch." and a new card filled as every check of the confirm wants it.
    static void nuovaCompleta(Scheda &s)
    {
        QTest::mouseClick(s.Aggiungi, Qt::LeftButton);
        scrivi(s.Text1[0], QStringLiteral("NERI"));
        scrivi(s.Text1[1], QStringLiteral("PAOLO"));
        scrivi(s.Text1[2], QStringLiteral("VIA PO"));
        scrivi(s.Text1[16], QString::number(vb::Today().year() - 30));
        s.Combo1[0].setCurrentIndex(0);
        for (int i : {2, 3, 4})
            s.Combo1[i].setCurrentIndex(0);
        s.sidtEdit1[1].setText(QStringLiteral("01/02/2020"));
    }

    // Each way out of an edited card (X, Esc, a move, the list closed) leaves it open and edited, its
    // boxes as typed, with no further message.
    void ogniViaLasciaLaScheda(Scheda &s, const std::vector<std::pair<int, QString>> &caselle)
    {
        const std::pair<const char *, std::function<void()>> vie[] = {
            {"X", [&] { QTest::mouseClick(s.Command1, Qt::LeftButton); }},
            {"Esc", [&] { QTest::keyClick(&s.Text1[1], Qt::Key_Escape); }},
            {"a move", [&] { QTest::mouseClick(&s.Tasto[2], Qt::LeftButton); }},
            {"the list closed", [&] { Lista::unload(); }},
        };
        for (const auto &[nome, via] : vie) {
            SCOPED_TRACE(nome);
            via();
            attendi();
            flush();
            ASSERT_TRUE(Scheda::isLoaded());
            EXPECT_TRUE(SchedaModificata);
            EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
            for (const auto &[i, testo] : caselle)
                EXPECT_EQ(s.Text1[i].text(), testo);
        }
    }

    // Another process takes the archive whole at the first `segnale` of the data control (right after a
    // step of this copy went in); this copy's waits then run out at once.
    template <typename Segnale>
    QMetaObject::Connection presoAl(std::optional<testutil::AltroProcesso> &altro, db::DataControl *dati,
                                    Segnale segnale) const
    {
        db::setBusyWait([](int) { return false; });
        return QObject::connect(dati, segnale, [this, &altro] {
            if (altro)
                return;
            altro.emplace(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
            EXPECT_TRUE(altro->tiene());
        });
    }

    // The other copy of the program: a connection of its own on the same archive.
    void altraCopia(const QString &sql) const
    {
        db::Database d = db::openDatabase(archivio);
        EXPECT_EQ(d.execute(sql), 1);
        d.close();
    }

    Sch_loc &registro()
    {
        Lista::instance().Show();
        Sch_loc &r = Sch_loc::instance();
        r.Show();
        r.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&r, 2000));
        attendi();
        return r;
    }

    QList<QVariantList> locali() const { return testutil::righe(archivio, QStringLiteral("select * from locali order by id")); }
};

// ---- two copies on one card --------------------------------------------------------------------------

TEST_F(Concorrenza, CardWritesOnlyTheChangedFieldsAndAsksWithBothValuesOnlyWhereTheSameFieldChanged)
{
    for (const bool riporta : {true, false}) {
        SCOPED_TRACE(riporta ? "edit put back" : "edit dropped");
        const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
        Scheda &s = apri();
        ASSERT_EQ(s.idScheda.toLongLong(), id);
        ASSERT_EQ(s.Text1[8].text(), QStringLiteral("011"));

        // The other copy changes the telephone and the city; this one the name and the telephone.
        altraCopia(QStringLiteral("update schedap set tel = \"022\", citta = \"MILANO\" where id = %1").arg(id));
        scrivi(s.Text1[1], QStringLiteral("LUIGI"));
        scrivi(s.Text1[8], QStringLiteral("033"));
        vb::MsgBoxScript::push(riporta ? vb::vbYes : vb::vbNo);
        conferma(s);

        // The question names the field and both values, and does not blame another user.
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        const QString domanda = vb::MsgBoxScript::log()[0].prompt;
        EXPECT_TRUE(domanda.contains(QStringLiteral("Telefono: registrato \"022\", tuo \"033\""))) << domanda.toStdString();
        EXPECT_FALSE(domanda.contains(QStringLiteral("nome:"))) << domanda.toStdString();
        EXPECT_FALSE(domanda.contains(kAltroUtente)) << domanda.toStdString();
        // Nothing of this card was written; the card shows the record as stored, the edit when taken back.
        EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("022"));
        EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("MARIO"));
        EXPECT_EQ(s.Text1[6].text(), QStringLiteral("MILANO"));
        EXPECT_EQ(s.Text1[8].text(), riporta ? QStringLiteral("033") : QStringLiteral("022"));
        EXPECT_EQ(s.Text1[1].text(), riporta ? QStringLiteral("LUIGI") : QStringLiteral("MARIO"));
        EXPECT_EQ(SchedaModificata, riporta);

        if (riporta) {
            // Confirmed again, the edit goes in beside the other copy's city.
            conferma(s);
            EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
            EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
            EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("033"));
            EXPECT_EQ(valore(id, QStringLiteral("citta")).toString(), QStringLiteral("MILANO"));
            EXPECT_FALSE(SchedaModificata);
        }
        ricomincia();
    }
}

TEST_F(Concorrenza, CardKeepsWhatTheProgramsOwnCommandsAndTheOtherCopyWroteInOtherFieldsWithoutAQuestion)
{
    Campi campi = struttura(QStringLiteral("rossi"), QStringLiteral("MARIO"));
    const qint64 id = aggiungi(campi);
    const qint64 adesione = aggiungi({{QStringLiteral("tipo"), 2}, {QStringLiteral("cognome"), QStringLiteral("verdi")},
                                      {QStringLiteral("settore"), 1}, {QStringLiteral("consiglio"), QStringLiteral("ROMA")}});
    Scheda &s = apri();
    ASSERT_EQ(s.idScheda.toLongLong(), id);
    scrivi(s.Text1[8], QStringLiteral("0612"));

    // The clean-up upper-cases every text and the duplicate search marks the card, on this copy's own
    // connections; the other copy changes the city.
    Lista &l = Lista::instance();
    LISTA_AGGIUSTA();
    l.Data1->database().execute(QStringLiteral("update schedap set doppio = -1"));
    altraCopia(QStringLiteral("update schedap set citta = \"MILANO\" where id = %1").arg(id));
    ASSERT_EQ(valore(adesione, QStringLiteral("settore")).toInt(), 3);
    conferma(s);

    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("0612"));
    EXPECT_EQ(valore(id, QStringLiteral("cognome")).toString(), QStringLiteral("ROSSI"));
    EXPECT_EQ(valore(id, QStringLiteral("doppio")), QVariant(true));
    EXPECT_EQ(valore(id, QStringLiteral("citta")).toString(), QStringLiteral("MILANO"));
    EXPECT_FALSE(SchedaModificata);
}

TEST_F(Concorrenza, CardWritesOnlyTheBoxesTheUserChangedWhateverFormTheStoredValueHas)
{
    // Each case: how the card was stored (Null, other line ends), what the other copy writes meanwhile
    // (nothing: a copy alone), the box the user changes is the telephone; no question, and every field
    // the user did not touch holds what the other copy or the old card left there.
    using Valori = QList<std::pair<QString, QVariant>>;
    struct Caso {
        const char *nome;
        int tipo;
        Valori prima;  // the stored card before it is loaded
        Valori altra;  // the other copy's change while the card is open; empty: none
        Valori attesi;
    };
    const QVariant nullo;
    const QString fax = QStringLiteral("fax"), livello = QStringLiteral("livello"), settore = QStringLiteral("settore"),
                  provenienza = QStringLiteral("provenienza"), note = QStringLiteral("osservazioni");
    const Caso casi[] = {
        {"fax stored as Null, set by the other copy", 1, {{fax, nullo}}, {{fax, QStringLiteral("055")}},
         {{fax, QStringLiteral("055")}}},
        {"an adherent's hidden codes stored as Null, set by the clean-up", 2,
         {{livello, nullo}, {settore, nullo}, {provenienza, nullo}}, {{livello, 3}, {settore, 3}},
         {{livello, 3}, {settore, 3}, {provenienza, nullo}}},
        {"notes with LF line ends, changed by the other copy", 1, {{note, QStringLiteral("UNO\nDUE")}},
         {{note, QStringLiteral("TRE\nQUATTRO")}}, {{note, QStringLiteral("TRE\nQUATTRO")}}},
        {"notes with CR line ends, changed by the other copy", 1, {{note, QStringLiteral("UNO\rDUE")}},
         {{note, QStringLiteral("TRE\rQUATTRO")}}, {{note, QStringLiteral("TRE\rQUATTRO")}}},
        {"an adherent alone on the archive", 2,
         {{livello, nullo}, {settore, nullo}, {provenienza, nullo}, {fax, nullo}, {note, QStringLiteral("A\nB")}}, {},
         {{livello, nullo}, {settore, nullo}, {provenienza, nullo}, {fax, nullo}, {note, QStringLiteral("A\nB")}}},
    };
    const auto scriviCampi = [&](qint64 id, const Valori &valori) {
        db::Database d = db::openDatabase(archivio);
        db::Recordset rs = d.openRecordset(QStringLiteral("select * from schedap where id = %1").arg(id));
        rs.edit();
        for (const auto &[campo, v] : valori)
            rs.setValue(campo, v);
        rs.update();
        rs.close();
        d.close();
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Campi campi = struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO"));
        campi[0].second = c.tipo;
        const qint64 id = aggiungi(campi);
        scriviCampi(id, c.prima);
        Scheda &s = apri();
        ASSERT_EQ(s.idScheda.toLongLong(), id);
        ASSERT_EQ(s.isStruttura(), c.tipo == 1);
        if (!c.altra.isEmpty())
            scriviCampi(id, c.altra);
        scrivi(s.Text1[8], QStringLiteral("0612"));
        conferma(s);

        EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
        EXPECT_FALSE(SchedaModificata);
        EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("0612"));
        for (const auto &[campo, atteso] : c.attesi) {
            SCOPED_TRACE(campo.toStdString());
            const QVariant v = valore(id, campo);
            EXPECT_EQ(v.isNull(), atteso.isNull()) << v.toString().toStdString();
            if (!atteso.isNull())
                EXPECT_EQ(v.toString(), atteso.toString());
        }
        ricomincia();
    }
}

TEST_F(Concorrenza, CardQuestionNamesEachFieldByItsCaptionOnTheCardWithTheValuesAsItShowsThem)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    altraCopia(QStringLiteral("update schedap set fax = null where id = %1").arg(id));
    Scheda &s = apri();
    ASSERT_EQ(s.Combo1[2].currentIndex(), 2);
    ASSERT_GE(s.Combo1[2].count(), 4);
    altraCopia(QStringLiteral("update schedap set fax = \"055\", livello = 2 where id = %1").arg(id));
    scrivi(s.Text1[9], QStringLiteral("066"));
    s.Combo1[2].setFocus();
    QTest::keyClick(&s.Combo1[2], Qt::Key_Down);
    ASSERT_EQ(s.Combo1[2].currentIndex(), 3);
    vb::MsgBoxScript::push(vb::vbYes);
    conferma(s);

    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const QString domanda = vb::MsgBoxScript::log()[0].prompt;
    EXPECT_TRUE(domanda.contains(QStringLiteral("\nFax: registrato \"055\", tuo \"066\""))) << domanda.toStdString();
    EXPECT_TRUE(domanda.contains(QStringLiteral("\nLivello: registrato \"%1\", tuo \"%2\"")
                                     .arg(s.Combo1[2].itemText(1), s.Combo1[2].itemText(3))))
        << domanda.toStdString();
    EXPECT_FALSE(domanda.contains(QStringLiteral("fax:")) || domanda.contains(QStringLiteral("livello:")))
        << domanda.toStdString();
    // Put back and confirmed again, the two changes go in.
    EXPECT_TRUE(SchedaModificata);
    conferma(s);
    EXPECT_EQ(valore(id, QStringLiteral("fax")).toString(), QStringLiteral("066"));
    EXPECT_EQ(valore(id, QStringLiteral("livello")).toInt(), 4);
}

TEST_F(Concorrenza, CardDeletedByTheOtherCopyIsSaidSoAndTheEditIsStoredAsANewCardOrDropped)
{
    for (const bool nuova : {true, false}) {
        SCOPED_TRACE(nuova ? "stored as a new card" : "dropped");
        const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
        const qint64 resta = aggiungi(struttura(QStringLiteral("VERDI"), QStringLiteral("ANNA")));
        Scheda &s = apri();
        ASSERT_EQ(s.idScheda.toLongLong(), id);
        scrivi(s.Text1[1], QStringLiteral("LUIGI"));
        altraCopia(QStringLiteral("delete * from schedap where id = %1").arg(id));
        vb::MsgBoxScript::push(nuova ? vb::vbYes : vb::vbNo);
        conferma(s);

        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        const QString domanda = vb::MsgBoxScript::log()[0].prompt;
        EXPECT_TRUE(domanda.contains(QStringLiteral("eliminata"))) << domanda.toStdString();
        EXPECT_FALSE(domanda.contains(QStringLiteral("Nessun record corrente"))) << domanda.toStdString();
        EXPECT_FALSE(SchedaModificata);
        const QList<qint64> schede = ids(QStringLiteral("select id from schedap order by id"));
        if (nuova) {
            ASSERT_EQ(schede.size(), 2);
            const qint64 nuovo = schede.last();
            EXPECT_GT(nuovo, resta);
            EXPECT_EQ(valore(nuovo, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
            EXPECT_EQ(valore(nuovo, QStringLiteral("tel")).toString(), QStringLiteral("011"));
            EXPECT_EQ(s.idScheda.toLongLong(), nuovo);
        } else {
            EXPECT_EQ(schede, QList<qint64>{resta});
            // The card no longer stands for the deleted person.
            EXPECT_NE(s.idScheda.toLongLong(), id);
        }
        ricomincia();
    }
}

TEST_F(Concorrenza, CardSavedWhileAnotherProcessWritesWaitsForItAndGoesIn)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Scheda &s = apri();
    scrivi(s.Text1[1], QStringLiteral("LUIGI"));

    testutil::AltroProcesso altro(archivio, "UPDATE schedap SET citta = 'MILANO'");
    ASSERT_TRUE(altro.tiene());
    altro.commitInAttesa();
    conferma(s);

    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_GE(altro.attese(), 1);
    EXPECT_TRUE(altro.commesso());
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
    EXPECT_EQ(valore(id, QStringLiteral("citta")).toString(), QStringLiteral("MILANO"));
    EXPECT_FALSE(SchedaModificata);
}

TEST_F(Concorrenza, CardRefusedWhileAnotherProcessHoldsTheLockKeepsEveryEditUntilTheUserChooses)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Scheda &s = apri();
    scrivi(s.Text1[8], QStringLiteral("0612"));
    {
        // The other process keeps the lock past the wait: the save is refused and said so.
        testutil::AltroProcesso altro(archivio, "UPDATE schedap SET citta = 'MILANO'");
        ASSERT_TRUE(altro.tiene());
        db::setBusyWait([](int) { return false; });
        conferma(s);
        db::setBusyWait({});
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("occupato")))
            << vb::MsgBoxScript::log()[0].prompt.toStdString();
        EXPECT_TRUE(SchedaModificata);
        EXPECT_TRUE(altro.fine('C'));
    }
    // More typing, then each way out: the card stays with both edits, as any edited card.
    scrivi(s.Text1[1], QStringLiteral("LUIGI"));
    ogniViaLasciaLaScheda(s, {{8, QStringLiteral("0612")}, {1, QStringLiteral("LUIGI")}});
    // Confirmed again once the archive is free, both edits go in beside the other process's city.
    conferma(s);
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_FALSE(SchedaModificata);
    EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("0612"));
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
    EXPECT_EQ(valore(id, QStringLiteral("citta")).toString(), QStringLiteral("MILANO"));
}

TEST_F(Concorrenza, CardSavedWhileAnotherCopyReadsWaitsInTheWaitingWindowAsLongAsTheUserWants)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Scheda &s = apri();
    scrivi(s.Text1[1], QStringLiteral("LUIGI"));
    const Utente utente;
    const char *esporta = "SELECT * FROM schedap ORDER BY id";  // the other copy's export: one long read

    // The user waits past the time-out, then presses "Smetti di attendere": refused, saying so; the
    // edit stays in the card, unsaved.
    {
        testutil::AltroProcesso altro(archivio, esporta, testutil::AltroProcesso::Legge);
        ASSERT_TRUE(altro.tiene());
        QString testo;
        bool sopra = false;
        db::setBusyWait([&](int attesa) {
            if (QDialog *finestra = vb::archiveWaitWindow(); finestra && attesa == 80) {
                testo = finestra->findChild<QLabel *>()->text();
                // Above the card, which is kept on top of the program's windows: a wait behind it could
                // be neither seen nor stopped.
                sopra = finestra->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && finestra->isVisible();
                QTest::mouseClick(finestra->findChild<QPushButton *>(QStringLiteral("SmettiDiAttendere")), Qt::LeftButton);
            }
            return true;
        });
        vb::MsgBoxScript::push(vb::vbOK);
        conferma(s);
        db::setBusyWait({});
        EXPECT_TRUE(testo.contains(QStringLiteral("che lo sta leggendo o vi sta scrivendo")) && testo.contains(archivio))
            << testo.toStdString();
        EXPECT_TRUE(sopra);
        EXPECT_EQ(vb::archiveWaitWindow(), nullptr);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("si è smesso di attendere l'archivio")))
            << vb::MsgBoxScript::log()[0].prompt.toStdString();
        EXPECT_EQ(s.Text1[1].text(), QStringLiteral("LUIGI"));
        EXPECT_TRUE(SchedaModificata);
        EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("MARIO"));
        EXPECT_TRUE(altro.fine('C'));
    }
    // Saved again while the other copy reads: the card waits past the time-out and goes in once the
    // read ends; the window goes with the wait.
    {
        vb::MsgBoxScript::reset();
        testutil::AltroProcesso altro(archivio, esporta, testutil::AltroProcesso::Legge);
        ASSERT_TRUE(altro.tiene());
        altro.commitInAttesa(80);
        vb::MsgBoxScript::push(vb::vbOK);  // (a refusal would be answered, not wait for a click)
        conferma(s);
        EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
        vb::MsgBoxScript::reset();
        EXPECT_TRUE(altro.commesso());
        EXPECT_GE(altro.attese(), 80);
        EXPECT_EQ(vb::archiveWaitWindow(), nullptr);
        EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
        EXPECT_FALSE(SchedaModificata);
    }
}

// Another copy holds the archive whole (it commits a large change) when the user confirms a card: the
// duplicate test, which reads the archive through a connection of its own, waits for it, and the user
// stops the wait. The refusal says what any stopped wait says: the user stopped waiting for the archive,
// and nothing was recorded; the edit stays on the card.
TEST_F(Concorrenza, DuplicateTestWhoseWaitTheUserStopsSaysSoAsAStoppedSave)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Scheda &s = apri();
    scrivi(s.Text1[8], QStringLiteral("0612"));
    testutil::UtenteCheSmette utente;
    testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
    ASSERT_TRUE(altro.tiene());
    vb::MsgBoxScript::push(vb::vbOK);
    conferma(s);
    EXPECT_EQ(utente.finestre(), 1);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const QString detto = vb::MsgBoxScript::log()[0].prompt;
    EXPECT_TRUE(detto.contains(QStringLiteral("si è smesso di attendere l'archivio")) &&
                detto.contains(QStringLiteral("Nulla è stato registrato")))
        << detto.toStdString();
    EXPECT_TRUE(SchedaModificata);
    EXPECT_EQ(s.Text1[8].text(), QStringLiteral("0612"));
    EXPECT_TRUE(altro.fine('C'));
    EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("011"));
}

TEST_F(Concorrenza, CardWithoutItsListShowsTheStoredRecordAndOffersTheEditBack)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Scheda &s = apri();
    scrivi(s.Text1[1], QStringLiteral("LUIGI"));
    // The main window's close takes the list away; the edited card stays.
    EXPECT_FALSE(Main::unload(vb::vbFormControlMenu));
    flush();
    ASSERT_FALSE(Lista::isLoaded());
    ASSERT_TRUE(Scheda::isLoaded());
    altraCopia(QStringLiteral("update schedap set tel = \"022\", nome = \"GIANNI\" where id = %1").arg(id));
    vb::MsgBoxScript::push(vb::vbYes);
    conferma(s);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("Nome: registrato \"GIANNI\", tuo \"LUIGI\"")))
        << vb::MsgBoxScript::log()[0].prompt.toStdString();
    EXPECT_EQ(s.Text1[8].text(), QStringLiteral("022"));
    EXPECT_EQ(s.Text1[1].text(), QStringLiteral("LUIGI"));
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("GIANNI"));
    // Confirmed again it is saved into its archive beside the other change, and closes.
    conferma(s);
    EXPECT_FALSE(Scheda::isLoaded());
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
    EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("022"));
}

TEST_F(Concorrenza, CardLoadsTheRecordAsStoredNotAsTheListReadItBefore)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Lista &l = Lista::instance();
    l.Show();
    db::Recordset rs = l.Data1->recordset();
    rs.moveFirst();
    ASSERT_EQ(rs.value(QStringLiteral("tel")).toString(), QStringLiteral("011"));  // the list has read it
    altraCopia(QStringLiteral("update schedap set tel = \"022\" where id = %1").arg(id));
    l.TAscheda->setChecked(true);
    attendi();
    Scheda *s = Scheda::existing();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Text1[8].text(), QStringLiteral("022"));
    // Saved, it keeps the other copy's telephone.
    scrivi(s->Text1[1], QStringLiteral("LUIGI"));
    conferma(*s);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("022"));
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
}

// ---- reads beside a process that holds the archive whole -------------------------------------------

TEST_F(Concorrenza, CardThatCannotReadTheNextRecordKeepsItsOwnUneditedAndTheSameMoveTriesItAgain)
{
    const qint64 a = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    const qint64 b = aggiungi(struttura(QStringLiteral("VERDI"), QStringLiteral("ANNA")));
    const qint64 c = aggiungi(struttura(QStringLiteral("NERI"), QStringLiteral("LUCA")));
    Scheda &s = apri();
    Lista &l = Lista::instance();
    ASSERT_EQ(s.idScheda.toLongLong(), a);
    const QList<qint64> ordine = idsLista(l);
    ASSERT_TRUE(ordine.contains(c));
    auto idLista = [&] { return l.Data1->recordset().value(QStringLiteral("id")).toLongLong(); };

    auto avanti = [&] { QTest::mouseClick(&s.Tasto[2], Qt::LeftButton); };
    auto riga = [&] {
        const QRect r = l.TDBGrid1->visualRect(l.TDBGrid1->model()->index(int(ordine.indexOf(c)), 0));
        QTest::mouseClick(l.TDBGrid1->viewport(), Qt::LeftButton, {}, r.center());
    };
    struct Caso {
        const char *nome;
        std::function<void()> azione;
        qint64 dopo;      // the card the same action shows once the archive is free
        bool smette;      // the user stops the wait in its window; otherwise nobody is there and it runs out
    };
    // A load queued (a move, then the list's message) that runs inside the waiting window of another
    // read: there it may wait only so long, with no window of its own.
    auto inAttesa = [&] {
        tryStep([&] { l.Data1->recordset().moveNext(); });
        l.TDBGrid1->PostMsg(12);
        tryStep([&] {
            db::Database d = db::openDatabase(archivio, true);
            const db::ClosedOnExit chiuso(d);
            d.openRecordset(QStringLiteral("select * from schedap"), db::RecordsetType::Snapshot);
        });
    };
    const Caso casi[] = {
        {"\">\", the wait runs out", avanti, b, false},
        {"\">\", the user stops the wait", avanti, b, true},
        {"a row clicked, the wait runs out", riga, c, false},
        {"a load queued inside another read's wait", inAttesa, b, true},
    };
    for (const Caso &caso : casi) {
        SCOPED_TRACE(caso.nome);
        vb::MsgBoxScript::reset();
        ASSERT_EQ(s.idScheda.toLongLong(), a);
        {
            testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
            ASSERT_TRUE(altro.tiene());
            azioneInAttesa(caso.smette, caso.azione);

            // The card still shows its record, whole, and is not edited: the list stays usable.
            EXPECT_EQ(s.idScheda.toLongLong(), a);
            EXPECT_EQ(s.Text1[0].text(), QStringLiteral("ROSSI"));
            EXPECT_EQ(s.Text1[1].text(), QStringLiteral("MARIO"));
            EXPECT_EQ(s.TEXT17->currentText(), QStringLiteral("TORINO"));
            EXPECT_EQ(s.Combo1[2].currentIndex(), 2);
            EXPECT_FALSE(SchedaModificata);
            s.Timer1_Timer();
            EXPECT_TRUE(l.TDBGrid1->isEnabled());
            // It said so in its panel, with no box.
            EXPECT_TRUE(s.MESSatt->text().contains(QStringLiteral("non ancora letta"))) << s.MESSatt->text().toStdString();
            EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
            EXPECT_TRUE(altro.fine('R'));
        }
        // The list stands on the card's record again: the same action, the archive free, goes where it meant.
        EXPECT_EQ(idLista(), a);
        s.MESSatt->clear();
        caso.azione();
        attendi();
        EXPECT_EQ(s.idScheda.toLongLong(), caso.dopo);
        EXPECT_EQ(idLista(), caso.dopo);
        EXPECT_FALSE(SchedaModificata);
        EXPECT_TRUE(s.MESSatt->text().isEmpty());
        // Back to the first card for the next case.
        QTest::mouseClick(&s.Tasto[0], Qt::LeftButton);
        attendi();
    }

    // "Annulla" on an edited card that cannot read its record again keeps the edit, still unsaved.
    scrivi(s.Text1[1], QStringLiteral("LUIGI"));
    {
        testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
        ASSERT_TRUE(altro.tiene());
        db::setBusyWait([](int) { return false; });
        QTest::mouseClick(s.Tasto2, Qt::LeftButton);
        attendi();
        db::setBusyWait({});
        EXPECT_TRUE(Scheda::isLoaded());
        EXPECT_EQ(s.Text1[1].text(), QStringLiteral("LUIGI"));
        EXPECT_EQ(s.Text1[0].text(), QStringLiteral("ROSSI"));
        EXPECT_TRUE(SchedaModificata);
        EXPECT_TRUE(altro.fine('R'));
    }
    QTest::mouseClick(s.Tasto2, Qt::LeftButton);
    attendi();
    EXPECT_EQ(s.Text1[1].text(), QStringLiteral("MARIO"));
    EXPECT_FALSE(SchedaModificata);
}

// Down pressed twice in the grid before the card's first load is handled (typed quickly, or the key held),
// while another process holds the archive whole: the first load waits in the window, the second is
// asked meanwhile. Whether the archive is freed or the user stops the wait, the card, the list's row and
// the card's "Record n/m" then name the same record, the card unedited.
TEST_F(Concorrenza, MovesQueuedDuringALoadsWaitLeaveCardListAndCounterOnOneRecord)
{
    const qint64 a = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    const qint64 b = aggiungi(struttura(QStringLiteral("VERDI"), QStringLiteral("ANNA")));
    const qint64 c = aggiungi(struttura(QStringLiteral("NERI"), QStringLiteral("LUCA")));
    Scheda &s = apri();
    Lista &l = Lista::instance();
    ASSERT_EQ(idsLista(l), (QList<qint64>{a, b, c}));
    auto idLista = [&] { return l.Data1->recordset().value(QStringLiteral("id")).toLongLong(); };
    struct Caso {
        const char *nome;
        bool smette;     // the user stops the wait; otherwise the other process ends during it
        qint64 scheda;   // the record the card, the list and the counter then name
        const char *contatore;
    };
    const Caso casi[] = {
        {"the archive freed during the wait", false, c, "Record 3/3"},
        {"the user stops the wait", true, a, "Record 1/3"},
    };
    for (const Caso &caso : casi) {
        SCOPED_TRACE(caso.nome);
        ASSERT_EQ(s.idScheda.toLongLong(), a);
        s.MESSatt->clear();
        vb::MsgBoxScript::reset();
        vb::MsgBoxScript::push(vb::vbOK);  // (a box would be answered, not wait for a click)
        {
            std::optional<testutil::UtenteCheSmette> smette;
            std::optional<Utente> aspetta;
            testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
            ASSERT_TRUE(altro.tiene());
            if (caso.smette) {
                smette.emplace();
            } else {
                aspetta.emplace();
                altro.commitInAttesa(40);  // after the window has shown
            }
            l.TDBGrid1->setFocus();
            // In an event loop of its own, as in the program (the loads return to it); it ends once the
            // wait is over.
            QEventLoop ciclo;
            QTimer guarda;
            QObject::connect(&guarda, &QTimer::timeout, &ciclo, [&] {
                if ((caso.smette ? smette->finestre() > 0 : altro.commesso()) && !vb::archiveWaitNotOver())
                    ciclo.quit();
            });
            guarda.start(10);
            QTimer::singleShot(0, &ciclo, [&] {
                QTest::keyClick(l.TDBGrid1, Qt::Key_Down);
                QTest::keyClick(l.TDBGrid1, Qt::Key_Down);
            });
            QTimer::singleShot(10000, &ciclo, &QEventLoop::quit);  // never left hanging
            ciclo.exec();
            if (caso.smette) {
                EXPECT_EQ(smette->finestre(), 1);  // one stop ends it: the move put off does not wait again
                EXPECT_TRUE(altro.fine('R'));
            } else {
                EXPECT_TRUE(altro.commesso());
            }
        }
        attendi();
        EXPECT_EQ(s.idScheda.toLongLong(), caso.scheda);
        EXPECT_EQ(idLista(), caso.scheda);
        EXPECT_EQ(s.Label2->text(), QString::fromLatin1(caso.contatore));
        EXPECT_EQ(s.Text1[0].text(), caso.scheda == a ? QStringLiteral("ROSSI") : QStringLiteral("NERI"));
        EXPECT_FALSE(SchedaModificata);
        // Said only where the card's own read did not come back.
        EXPECT_EQ(s.MESSatt->text().contains(QStringLiteral("non ancora letta")), caso.smette)
            << s.MESSatt->text().toStdString();
        EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
        // Back to the first card for the next case.
        QTest::mouseClick(&s.Tasto[0], Qt::LeftButton);
        attendi();
    }
}

TEST_F(Concorrenza, CardMovedOntoACardAnotherCopyDeletedShowsNoRecordAndIsNotEdited)
{
    aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    const qint64 b = aggiungi(struttura(QStringLiteral("VERDI"), QStringLiteral("ANNA")));
    const qint64 c = aggiungi(struttura(QStringLiteral("NERI"), QStringLiteral("LUCA")));
    Scheda &s = apri();
    altraCopia(QStringLiteral("delete * from schedap where id = %1").arg(b));
    QTest::mouseClick(&s.Tasto[2], Qt::LeftButton);
    attendi();
    EXPECT_TRUE(s.idScheda.isNull());
    EXPECT_TRUE(s.Text1[0].text().isEmpty());
    EXPECT_FALSE(SchedaModificata);
    // The next move goes on past it.
    QTest::mouseClick(&s.Tasto[2], Qt::LeftButton);
    attendi();
    EXPECT_EQ(s.idScheda.toLongLong(), c);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
}

TEST_F(Concorrenza, CardAfterADeleteWhoseNextRecordCannotBeReadStandsForNoRecord)
{
    const qint64 a = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    const qint64 b = aggiungi(struttura(QStringLiteral("VERDI"), QStringLiteral("ANNA")));
    Scheda &s = apri();
    Lista &l = Lista::instance();
    ASSERT_EQ(s.idScheda.toLongLong(), a);
    {
        // The delete goes in; right after it another process takes the archive whole.
        std::optional<testutil::AltroProcesso> altro;
        const QMetaObject::Connection dopo = presoAl(altro, l.Data1, &db::DataControl::recordsChanged);
        vb::MsgBoxScript::push(vb::vbYes);
        QTest::mouseClick(s.SSCommand1x, Qt::LeftButton);
        attendi();
        QObject::disconnect(dopo);
        ASSERT_TRUE(altro);

        // The deleted card is not on show as a live one: the card stands for no record, unedited.
        ASSERT_TRUE(Scheda::isLoaded());
        EXPECT_TRUE(s.idScheda.isNull());
        EXPECT_TRUE(s.Text1[0].text().isEmpty());
        EXPECT_TRUE(s.Text1[1].text().isEmpty());
        EXPECT_FALSE(SchedaModificata);
        EXPECT_TRUE(s.MESSatt->text().contains(QStringLiteral("non ancora letta"))) << s.MESSatt->text().toStdString();
        // CONFERMA has no record to store, new or old.
        vb::MsgBoxScript::reset();
        conferma(s);
        EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
        db::setBusyWait({});
        EXPECT_TRUE(altro->fine('R'));
    }
    EXPECT_EQ(ids(QStringLiteral("select id from schedap")), QList<qint64>{b});
    // The archive free, a click on the list's row loads the card that is left.
    const QRect r = l.TDBGrid1->visualRect(l.TDBGrid1->model()->index(0, 0));
    QTest::mouseClick(l.TDBGrid1->viewport(), Qt::LeftButton, {}, r.center());
    attendi();
    EXPECT_EQ(s.idScheda.toLongLong(), b);
    EXPECT_EQ(s.Text1[0].text(), QStringLiteral("VERDI"));
    EXPECT_FALSE(SchedaModificata);
}

TEST_F(Concorrenza, CardSavedButNotReadAgainHoldsTheRecordAsItStoredIt)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Scheda &s = apri();
    scrivi(s.Text1[1], QStringLiteral("LUIGI"));
    // Saved; before the card is loaded again another process takes the archive whole.
    QTest::mouseClick(s.Tasto1, Qt::LeftButton);
    ASSERT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
    {
        testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
        ASSERT_TRUE(altro.tiene());
        db::setBusyWait([](int) { return false; });
        attendi();
        db::setBusyWait({});
        EXPECT_TRUE(s.MESSatt->text().contains(QStringLiteral("non ancora letta"))) << s.MESSatt->text().toStdString();
        EXPECT_TRUE(altro.fine('R'));
    }
    EXPECT_EQ(s.Text1[1].text(), QStringLiteral("LUIGI"));
    EXPECT_FALSE(SchedaModificata);
    // The other copy then changes the name; this one the telephone: no question, both stay.
    altraCopia(QStringLiteral("update schedap set nome = \"GIANNI\" where id = %1").arg(id));
    scrivi(s.Text1[8], QStringLiteral("0612"));
    conferma(s);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("GIANNI"));
    EXPECT_EQ(valore(id, QStringLiteral("tel")).toString(), QStringLiteral("0612"));
    EXPECT_EQ(s.Text1[1].text(), QStringLiteral("GIANNI"));
}

TEST_F(Concorrenza, SecondConfirmWhileTheFirstWaitsForTheArchiveIsNotStarted)
{
    aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Scheda &s = apri();
    // A new card, complete.
    nuovaCompleta(s);
    ASSERT_TRUE(s.isNuova());

    // Another process writes; while the confirm waits for it, a second confirm comes (a click let
    // through by the wait), and the other process then commits.
    testutil::AltroProcesso altro(archivio, "UPDATE schedap SET citta = 'MILANO'");
    ASSERT_TRUE(altro.tiene());
    {
        DentroLAttesa attesa(altro, [&] { QTest::mouseClick(s.Tasto1, Qt::LeftButton); });
        conferma(s);
        EXPECT_TRUE(attesa.entrato);
        EXPECT_TRUE(attesa.commesso);
        EXPECT_FALSE(attesa.annidata);  // the second confirm never waited: it was not started
    }
    // One new card, saved once.
    EXPECT_EQ(ids(QStringLiteral("select id from schedap where cognome = \"NERI\"")).size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_FALSE(SchedaModificata);
    EXPECT_FALSE(s.isNuova());
}

// Another copy reads the archive for long (a report, a census). The user adds a card, presses CONFERMA and
// stops the wait; twice. Each time one stop ends the save (one window), which is refused saying so, and
// the archive is left free: another process takes it for writing at once. A card then deleted from the
// list is said gone ("N Schede") and is gone from the file once the program has closed it.
TEST_F(Concorrenza, SaveStoppedAtItsCommitLeavesTheArchiveFreeAndADeleteSaidDoneIsInTheFile)
{
    const QList<qint64> prima{aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO"))),
                              aggiungi(struttura(QStringLiteral("VERDI"), QStringLiteral("ANNA")))};
    Scheda &s = apri();
    Lista &l = Lista::instance();
    nuovaCompleta(s);
    {
        testutil::UtenteCheSmette utente;
        testutil::AltroProcesso altro(archivio, "SELECT * FROM schedap ORDER BY id", testutil::AltroProcesso::Legge);
        ASSERT_TRUE(altro.tiene());
        for (int volta = 1; volta <= 2; ++volta) {
            SCOPED_TRACE(volta);
            utente.azzera();
            vb::MsgBoxScript::reset();
            vb::MsgBoxScript::push(vb::vbOK);
            conferma(s);
            EXPECT_EQ(utente.finestre(), 1);
            ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
            EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("si è smesso di attendere l'archivio")))
                << vb::MsgBoxScript::log()[0].prompt.toStdString();
            EXPECT_TRUE(s.isNuova());
            EXPECT_TRUE(SchedaModificata);
            EXPECT_TRUE(testutil::liberoPerScrivere(archivio));
        }
        EXPECT_TRUE(altro.fine('C'));
    }
    EXPECT_EQ(ids(QStringLiteral("select id from schedap order by id")), prima);

    // The new card dropped, the list's current card deleted from the list.
    QTest::mouseClick(s.Tasto2, Qt::LeftButton);
    attendi();
    ASSERT_FALSE(SchedaModificata);
    const qint64 via = l.Data1->recordset().value(QStringLiteral("id")).toLongLong();
    ASSERT_TRUE(prima.contains(via));
    vb::MsgBoxScript::reset();
    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(l.SSCommand4, Qt::LeftButton);
    attendi();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);  // the question alone
    EXPECT_EQ(l.Label2->text(), QStringLiteral(" 1 Schede"));
    Scheda::unload();
    Lista::unload();
    flush();
    EXPECT_EQ(ids(QStringLiteral("select id from schedap order by id")), QList<qint64>{prima[0] + prima[1] - via});
}

// ---- two copies on one register row -----------------------------------------------------------------

TEST_F(Concorrenza, RegisterRowChangedByTheOtherCopyIsNotWrittenOverAndEnterWritesTheEditAgain)
{
    testutil::aggiungiRiga(archivio, QStringLiteral("locali"),
                           {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}, {QStringLiteral("telefono"), QStringLiteral("011")}});
    Sch_loc &r = registro();
    ASSERT_EQ(r.txtFields[5].text(), QStringLiteral("011"));

    altraCopia(QStringLiteral("update locali set telefono = \"022\", responsabile = \"VERDI\""));
    scrivi(r.txtFields[5], QStringLiteral("0612"));
    QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
    attendi();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    // The field and its values named; the other field's change is no reason to refuse.
    // The field named by its caption in the window, with both values.
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("\rTelefono: registrato \"022\", tuo \"0612\"")))
        << vb::MsgBoxScript::log()[0].prompt.toStdString();
    EXPECT_FALSE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("telefono")))
        << vb::MsgBoxScript::log()[0].prompt.toStdString();
    EXPECT_FALSE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("responsabile")));
    EXPECT_EQ(locali(), (QList<QVariantList>{{QStringLiteral("ROMA"), QString(), QVariant(), QString(), QString(), QString(),
                                              QStringLiteral("022"), QStringLiteral("VERDI")}}));
    // The row as stored, the typed telephone kept in its box.
    EXPECT_EQ(r.txtFields[6].text(), QStringLiteral("VERDI"));
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("0612"));
    EXPECT_EQ(r.TDBGrid1->model()->index(0, 5).data().toString(), QStringLiteral("022"));
    EXPECT_EQ(r.TDBGrid1->model()->index(0, 6).data().toString(), QStringLiteral("VERDI"));

    // Enter writes it now, over the row the user has seen.
    r.txtFields[5].setFocus();
    QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
    attendi();
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(locali().value(0).value(6), QVariant(QStringLiteral("0612")));
    EXPECT_EQ(locali().value(0).value(7), QVariant(QStringLiteral("VERDI")));
}

TEST_F(Concorrenza, MaterialsTotalIsTheSumOfTheStoredRowAndEsciAfterARefusalAsks)
{
    testutil::aggiungiRiga(archivio, QStringLiteral("materiali"),
                           {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}, {QStringLiteral("cassettea"), 420},
                            {QStringLiteral("manifesti"), 145}, {QStringLiteral("totale"), 565}});
    Lista::instance().Show();
    Sch_Mat &r = Sch_Mat::instance();
    r.Show();
    r.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&r, 2000));
    attendi();
    const auto materiali = [&] {
        return testutil::righe(archivio, QStringLiteral("select id, cassettea, manifesti, totale from materiali"));
    };

    // This copy types a count; the other copy changes another count (and its total) meanwhile.
    scrivi(r.txtFields[2], QStringLiteral("421"));
    altraCopia(QStringLiteral("update materiali set manifesti = 146, totale = 566"));
    QTest::keyClick(&r.txtFields[2], Qt::Key_Return);
    attendi();
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(materiali(), (QList<QVariantList>{{421, 146, 567}}));
    EXPECT_EQ(r.Text1->text().trimmed(), QStringLiteral("567"));

    // The same count changed by both: refused, "Enter writes it, Esc drops it"; Esci then asks, and No
    // drops the typing.
    altraCopia(QStringLiteral("update materiali set cassettea = 430, totale = 576"));
    scrivi(r.txtFields[2], QStringLiteral("425"));
    QTest::keyClick(&r.txtFields[2], Qt::Key_Return);
    attendi();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("Invio lo registra, Esc lo scarta")));
    EXPECT_EQ(r.txtFields[2].text(), QStringLiteral("425"));
    vb::MsgBoxScript::push(vb::vbNo);
    QTest::mouseClick(r.Command1, Qt::LeftButton);
    attendi();
    flush();
    EXPECT_FALSE(Sch_Mat::isLoaded());
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    EXPECT_TRUE(vb::MsgBoxScript::log()[1].prompt.contains(QStringLiteral("Vuoi registrarla prima di chiudere?")))
        << vb::MsgBoxScript::log()[1].prompt.toStdString();
    EXPECT_EQ(materiali(), (QList<QVariantList>{{430, 146, 576}}));
}

TEST_F(Concorrenza, RegisterClosedWhileAnotherProcessKeepsTheArchiveBusyAsksBeforeTheTypingGoes)
{
    testutil::aggiungiRiga(archivio, QStringLiteral("locali"),
                           {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}, {QStringLiteral("telefono"), QStringLiteral("011")}});
    for (const bool chiude : {false, true}) {
        SCOPED_TRACE(chiude ? "closed without the typing" : "kept open, then written");
        vb::MsgBoxScript::reset();
        altraCopia(QStringLiteral("update locali set telefono = \"011\", responsabile = null"));
        Sch_loc &r = registro();
        scrivi(r.txtFields[5], QStringLiteral("0612"));
        testutil::AltroProcesso altro(archivio, "UPDATE locali SET responsabile = 'VERDI'");
        ASSERT_TRUE(altro.tiene());
        db::setBusyWait([](int) { return false; });
        QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
        attendi();
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("occupato")));

        // Esci: tried again, refused again, and the user is asked.
        vb::MsgBoxScript::push(chiude ? vb::vbYes : vb::vbNo);
        QTest::mouseClick(r.Command1, Qt::LeftButton);
        attendi();
        flush();
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
        EXPECT_TRUE(vb::MsgBoxScript::log()[1].prompt.contains(QStringLiteral("Vuoi chiudere la finestra senza registrare")))
            << vb::MsgBoxScript::log()[1].prompt.toStdString();
        db::setBusyWait({});
        EXPECT_TRUE(altro.fine('C'));
        EXPECT_EQ(Sch_loc::isLoaded(), !chiude);
        if (!chiude) {
            EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("0612"));
            // The archive free again, Esci writes the typing beside the other process's change and closes.
            QTest::mouseClick(r.Command1, Qt::LeftButton);
            attendi();
            flush();
            EXPECT_FALSE(Sch_loc::isLoaded());
            EXPECT_EQ(vb::MsgBoxScript::log().size(), 2);
        }
        EXPECT_EQ(locali().value(0).value(6), QVariant(chiude ? QStringLiteral("011") : QStringLiteral("0612")));
        EXPECT_EQ(locali().value(0).value(7), QVariant(QStringLiteral("VERDI")));
        Lista::unload();
        flush();
    }
}

TEST_F(Concorrenza, RegisterWriteAskedAgainWhileItsWriteWaitsIsNotStartedAndTheWindowStays)
{
    testutil::aggiungiRiga(archivio, QStringLiteral("locali"),
                           {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}, {QStringLiteral("telefono"), QStringLiteral("011")}});
    Sch_loc &r = registro();
    scrivi(r.txtFields[5], QStringLiteral("0612"));
    // Another process writes; while Enter's write waits for it, a second Enter and the window's close
    // come (let through by the wait); then the other process commits.
    testutil::AltroProcesso altro(archivio, "UPDATE locali SET responsabile = 'VERDI'");
    ASSERT_TRUE(altro.tiene());
    {
        DentroLAttesa attesa(altro, [&] {
            QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
            r.Unload();
        });
        QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
        attendi();
        EXPECT_TRUE(attesa.entrato);
        EXPECT_TRUE(attesa.commesso);
        EXPECT_FALSE(attesa.annidata);  // the second write never waited: it was not started
    }
    EXPECT_TRUE(Sch_loc::isLoaded());
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(locali().value(0).value(6), QVariant(QStringLiteral("0612")));
    EXPECT_EQ(locali().value(0).value(7), QVariant(QStringLiteral("VERDI")));
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("0612"));
}

TEST_F(Concorrenza, RegisterClosedOverAFieldTheOtherCopyChangedAsksBeforeTheTypingGoes)
{
    testutil::aggiungiRiga(archivio, QStringLiteral("locali"),
                           {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}, {QStringLiteral("telefono"), QStringLiteral("011")}});
    Sch_loc &r = registro();
    scrivi(r.txtFields[5], QStringLiteral("0612"));
    altraCopia(QStringLiteral("update locali set telefono = \"022\""));
    // Esci: the question names the field with both values; No keeps the window and the typing.
    vb::MsgBoxScript::push(vb::vbNo);
    QTest::mouseClick(r.Command1, Qt::LeftButton);
    attendi();
    flush();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const QString domanda = vb::MsgBoxScript::log()[0].prompt;
    EXPECT_TRUE(domanda.contains(QStringLiteral("Telefono: registrato \"022\", tuo \"0612\""))) << domanda.toStdString();
    EXPECT_TRUE(domanda.contains(QStringLiteral("Vuoi chiudere la finestra senza registrare"))) << domanda.toStdString();
    ASSERT_TRUE(Sch_loc::isLoaded());
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("0612"));
    EXPECT_EQ(locali().value(0).value(6), QVariant(QStringLiteral("022")));
    // Yes: the window goes, and the other copy's value stays.
    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(r.Command1, Qt::LeftButton);
    attendi();
    flush();
    EXPECT_FALSE(Sch_loc::isLoaded());
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 2);
    EXPECT_EQ(locali().value(0).value(6), QVariant(QStringLiteral("022")));
}

TEST_F(Concorrenza, RegisterRowDeletedByTheOtherCopyIsSaidSoAndTheTypingStoredAsANewRow)
{
    const qint64 id = testutil::aggiungiRiga(
        archivio, QStringLiteral("locali"),
        {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}, {QStringLiteral("telefono"), QStringLiteral("011")}});
    Sch_loc &r = registro();
    ASSERT_EQ(r.txtFields[5].text(), QStringLiteral("011"));
    scrivi(r.txtFields[5], QStringLiteral("0612"));
    altraCopia(QStringLiteral("delete * from locali"));
    vb::MsgBoxScript::push(vb::vbYes);
    QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
    attendi();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("eliminata"))) << vb::MsgBoxScript::log()[0].prompt.toStdString();
    const QList<QVariantList> dopo = testutil::righe(archivio, QStringLiteral("select id, consiglio, telefono from locali"));
    ASSERT_EQ(dopo.size(), 1);
    EXPECT_EQ(dopo[0], (QVariantList{QStringLiteral("ROMA"), QStringLiteral("0612")}));
    EXPECT_NE(ids(QStringLiteral("select id from locali")).value(0), id);
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("0612"));
    EXPECT_EQ(r.TDBGrid1->model()->rowCount(), 1);
}

// ---- register reads beside a process that holds the archive whole ---------------------------------

TEST_F(Concorrenza, RegisterRowThatCannotBeReadKeepsTheRowShownUneditedAndTheSameMoveTriesAgain)
{
    for (const auto &[consiglio, telefono] : {std::pair{"ROMA", "011"}, {"MILANO", "022"}, {"NAPOLI", "033"}})
        testutil::aggiungiRiga(archivio, QStringLiteral("locali"),
                               {{QStringLiteral("consiglio"), QString::fromLatin1(consiglio)},
                                {QStringLiteral("telefono"), QString::fromLatin1(telefono)}});
    const QList<QVariantList> prima = locali();
    Sch_loc &r = registro();
    ASSERT_EQ(r.txtFields[5].text(), QStringLiteral("011"));
    const auto suRiga = [&](int riga) {
        return [&r, riga] {
            const QRect q = r.TDBGrid1->visualRect(r.TDBGrid1->model()->index(riga, 0));
            QTest::mouseClick(r.TDBGrid1->viewport(), Qt::LeftButton, {}, q.center());
        };
    };
    const auto giu = [&] {
        r.TDBGrid1->setFocus();
        QTest::keyClick(r.TDBGrid1, Qt::Key_Down);
    };
    struct Caso {
        const char *nome;
        std::function<void()> azione;
        bool smette;  // the user stops the wait in its window; otherwise nobody is there and it runs out
    };
    const Caso casi[] = {
        {"a row clicked, the wait runs out", suRiga(1), false},
        {"a row clicked, the user stops the wait", suRiga(1), true},
        {"the Down key, the wait runs out", giu, false},
    };
    for (const Caso &caso : casi) {
        SCOPED_TRACE(caso.nome);
        vb::MsgBoxScript::reset();
        {
            testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
            ASSERT_TRUE(altro.tiene());
            azioneInAttesa(caso.smette, caso.azione);

            // The row shown stays, whole, open to typing, and the cursor is back on it.
            EXPECT_EQ(r.Combo2->currentText(), QStringLiteral("ROMA"));
            EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("011"));
            EXPECT_TRUE(r.SSPanel1->isEnabled());
            EXPECT_EQ(r.TDBGrid1->currentIndex().row(), 0);
            // Said in a word.
            ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
            EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("riga non ancora letta")))
                << vb::MsgBoxScript::log()[0].prompt.toStdString();
            EXPECT_TRUE(altro.fine('R'));
        }
        // The same move, the archive free, shows the next row; nothing was written.
        caso.azione();
        attendi();
        EXPECT_EQ(r.Combo2->currentText(), QStringLiteral("MILANO"));
        EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("022"));
        EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_EQ(locali(), prima);
        suRiga(0)();
        attendi();
        ASSERT_EQ(r.txtFields[5].text(), QStringLiteral("011"));
    }

    // Enter writes the typing and reads the row back as stored; when that read does not come back, the
    // row shows what it now holds, unedited: the next move writes nothing again.
    scrivi(r.txtFields[5], QStringLiteral("0612"));
    {
        std::optional<testutil::AltroProcesso> altro;
        // Taken right after the write went in, when the cursor is put back on the row written.
        const QMetaObject::Connection dopo = presoAl(altro, r.Data1, &db::DataControl::Reposition);
        vb::MsgBoxScript::reset();
        QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
        attendi();
        QObject::disconnect(dopo);
        db::setBusyWait({});
        ASSERT_TRUE(altro);
        EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("0612"));
        EXPECT_EQ(r.Combo2->currentText(), QStringLiteral("ROMA"));
        EXPECT_EQ(r.TDBGrid1->currentIndex().row(), 0);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("riga non ancora letta")));
        EXPECT_TRUE(altro->fine('R'));
    }
    EXPECT_EQ(locali().value(0).value(6), QVariant(QStringLiteral("0612")));
    // Another copy changes the telephone of the row meanwhile: the move writes nothing over it.
    altraCopia(QStringLiteral("update locali set telefono = \"099\" where consiglio = \"ROMA\""));
    vb::MsgBoxScript::reset();
    suRiga(1)();
    attendi();
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("022"));
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(locali().value(0).value(6), QVariant(QStringLiteral("099")));
}

TEST_F(Concorrenza, RegisterWhoseRowsCannotBeReadIsNoEmptyRegister)
{
    testutil::aggiungiRiga(archivio, QStringLiteral("materiali"),
                           {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}, {QStringLiteral("cassettea"), 420}});
    testutil::aggiungiRiga(archivio, QStringLiteral("materiali"),
                           {{QStringLiteral("consiglio"), QStringLiteral("BARI")}, {QStringLiteral("cassettea"), 10}});
    Lista::instance().Show();
    attendi();

    // Opened while another process holds the archive: said so, and the window does not stand as an empty
    // register.
    {
        testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
        ASSERT_TRUE(altro.tiene());
        db::setBusyWait([](int) { return false; });
        Sch_Mat::instance().Show();
        attendi();
        flush();
        db::setBusyWait({});
        EXPECT_FALSE(Sch_Mat::isLoaded());
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("righe non ancora lette")))
            << vb::MsgBoxScript::log()[0].prompt.toStdString();
        EXPECT_TRUE(altro.fine('R'));
    }

    // Opened once the archive is free. A sort whose rows cannot be read leaves no rows to add to, delete
    // or export, and the totals as they were; the window then closes, and opened again reads its rows.
    vb::MsgBoxScript::reset();
    for (int volta = 0; volta < 2; ++volta) {
        Sch_Mat &r = Sch_Mat::instance();
        r.Show();
        attendi();
        ASSERT_EQ(r.TDBGrid1->model()->rowCount(), 2);
        EXPECT_EQ(r.Combo2->currentText(), QStringLiteral("ROMA"));
        EXPECT_EQ(r.Label1[1].text().trimmed(), QStringLiteral("430"));
        EXPECT_TRUE(r.Command2->isEnabled());
        EXPECT_TRUE(r.Command3->isEnabled());
        EXPECT_TRUE(r.SSCommand1->isEnabled());
        if (volta == 1)
            break;
        testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
        ASSERT_TRUE(altro.tiene());
        db::setBusyWait([](int) { return false; });
        r.TDBGrid1_HeadClick(0);
        db::setBusyWait({});
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("righe non ancora lette")));
        EXPECT_EQ(r.Label1[1].text().trimmed(), QStringLiteral("430"));
        EXPECT_FALSE(r.Command2->isEnabled());
        EXPECT_FALSE(r.Command3->isEnabled());
        EXPECT_FALSE(r.SSCommand1->isEnabled());
        attendi();
        flush();
        EXPECT_FALSE(Sch_Mat::isLoaded());
        EXPECT_TRUE(altro.fine('R'));
    }
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(testutil::righe(archivio, QStringLiteral("select id, consiglio from materiali order by id")),
              (QList<QVariantList>{{QStringLiteral("ROMA")}, {QStringLiteral("BARI")}}));
}

TEST_F(Concorrenza, CouncilsThatCannotBeReadAgainAreKeptForTheRegister)
{
    Campi milano = struttura(QStringLiteral("VERDI"), QStringLiteral("ANNA"));
    for (auto &[campo, valore] : milano)
        if (campo == QStringLiteral("consiglio"))
            valore = QStringLiteral("MILANO");
    aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    aggiungi(milano);
    Lista &l = Lista::instance();
    l.Show();
    attendi();
    ASSERT_EQ(NumConsigli, 2);
    {
        testutil::AltroProcesso altro(archivio, "SELECT 1", testutil::AltroProcesso::Esclusivo);
        ASSERT_TRUE(altro.tiene());
        db::setBusyWait([](int) { return false; });
        QTest::mouseClick(l.Command2, Qt::LeftButton);  // the councils read again
        attendi();
        db::setBusyWait({});
        EXPECT_EQ(NumConsigli, 2);
        EXPECT_TRUE(altro.fine('R'));
    }
    Sch_loc &r = registro();
    ASSERT_EQ(r.Combo2->count(), 2);
    EXPECT_EQ(r.Combo2->itemText(0), QStringLiteral("MILANO"));
    EXPECT_EQ(r.Combo2->itemText(1), QStringLiteral("TORINO"));
}

// ---- an archive that cannot be written ---------------------------------------------------------------

TEST_F(Concorrenza, RegisterOnAReadOnlyArchiveNamesFieldFileAndReasonAndClosesByEachOfItsWays)
{
    testutil::aggiungiRiga(archivio, QStringLiteral("locali"),
                           {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}, {QStringLiteral("telefono"), QStringLiteral("011")}});
    testutil::aggiungiRiga(archivio, QStringLiteral("locali"), {{QStringLiteral("telefono"), QStringLiteral("099")}});  // no council
    const testutil::ScritturaDaUtente utente;
    ASSERT_TRUE(QFile::setPermissions(archivio, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray prima = testutil::readFile(archivio);

    struct Via {
        const char *nome;
        std::function<void(Sch_loc &)> chiudi;
    };
    const Via vie[] = {
        {"Esci", [](Sch_loc &r) { QTest::mouseClick(r.Command1, Qt::LeftButton); }},
        {"close box", [](Sch_loc &r) { r.close(); }},
        {"Esc", [](Sch_loc &r) {
             r.TDBGrid1->setFocus();
             QTest::keyClick(r.TDBGrid1, Qt::Key_Escape);
         }},
        // In the box the first Esc drops the typing, the second leaves: nothing is left to tell.
        {"Esc in the box, twice", [](Sch_loc &r) {
             QTest::keyClick(&r.txtFields[5], Qt::Key_Escape);
             EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("011"));
             EXPECT_TRUE(Sch_loc::isLoaded());
             QTest::keyClick(&r.txtFields[5], Qt::Key_Escape);
         }},
    };
    for (const Via &v : vie) {
        SCOPED_TRACE(v.nome);
        vb::MsgBoxScript::reset();
        Sch_loc &r = registro();
        EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());  // opening writes nothing and says nothing
        ASSERT_EQ(r.txtFields[5].text(), QStringLiteral("011"));
        scrivi(r.txtFields[5], QStringLiteral("0612"));
        QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
        attendi();
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        const QString avviso = vb::MsgBoxScript::log()[0].prompt;
        EXPECT_TRUE(avviso.contains(QStringLiteral("nel campo Telefono:"))) << avviso.toStdString();
        EXPECT_TRUE(avviso.contains(QStringLiteral("archivio.mdb"))) << avviso.toStdString();
        EXPECT_TRUE(avviso.contains(kRifiuto)) << avviso.toStdString();
        EXPECT_TRUE(Sch_loc::isLoaded());

        v.chiudi(r);
        attendi();
        flush();
        EXPECT_FALSE(Sch_loc::isLoaded());
        if (QString::fromLatin1(v.nome).startsWith(QLatin1String("Esc in"))) {
            EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
        } else {
            ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
            EXPECT_TRUE(vb::MsgBoxScript::log()[1].prompt.contains(QStringLiteral("si chiude senza registrare")))
                << vb::MsgBoxScript::log()[1].prompt.toStdString();
        }
        Lista::unload();
        flush();
    }
    EXPECT_EQ(testutil::readFile(archivio), prima);
    QFile::setPermissions(archivio, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(Concorrenza, MaterialsOnAReadOnlyArchiveTellOnceAndCloseAtTheFirstClickOfEsci)
{
    testutil::aggiungiRiga(archivio, QStringLiteral("materiali"),
                           {{QStringLiteral("consiglio"), QStringLiteral("ROMA")}, {QStringLiteral("video"), 2}});
    const testutil::ScritturaDaUtente utente;
    ASSERT_TRUE(QFile::setPermissions(archivio, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    Lista::instance().Show();
    Sch_Mat &r = Sch_Mat::instance();
    r.Show();
    r.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&r, 2000));
    attendi();
    scrivi(r.txtFields[1], QStringLiteral("5"));
    QTest::keyClick(&r.txtFields[1], Qt::Key_Return);
    attendi();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("nel campo Depliant:")))
        << vb::MsgBoxScript::log()[0].prompt.toStdString();
    EXPECT_EQ(r.focusWidget(), &r.txtFields[1]);
    // Leaving the box for "Esci" does not try the refused typing again: one word, and the window goes.
    QTest::mouseClick(r.Command1, Qt::LeftButton);
    attendi();
    flush();
    EXPECT_FALSE(Sch_Mat::isLoaded());
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    EXPECT_TRUE(vb::MsgBoxScript::log()[1].prompt.contains(QStringLiteral("si chiude senza registrare")));
    QFile::setPermissions(archivio, QFile::ReadOwner | QFile::WriteOwner);
}

// Another copy replaced the archive's file after this copy opened it: the save is refused, but the
// archive under that name takes writes, so the card stays an edited card (Esc, the close box and a move
// keep it, as for any edit) and, once the list is closed, its CONFERMA writes into the file now there.
TEST_F(Concorrenza, CardRefusedBecauseAnotherCopyReplacedTheArchiveKeepsTheEditUntilTheUserChooses)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Scheda &s = apri();
    ASSERT_EQ(s.idScheda.toLongLong(), id);
    scrivi(s.Text1[1], QStringLiteral("LUIGI"));
    const QString nuovo = archivio + QStringLiteral(".altro");
    ASSERT_TRUE(QFile::copy(archivio, nuovo));
    ASSERT_EQ(::rename(QFile::encodeName(nuovo).constData(), QFile::encodeName(archivio).constData()), 0);
    conferma(s);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("è stato sostituito")))
        << vb::MsgBoxScript::log()[0].prompt.toStdString();
    ogniViaLasciaLaScheda(s, {{1, QStringLiteral("LUIGI")}});
    conferma(s);
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_FALSE(SchedaModificata);
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
}

// "chiudere e riaprire l'archivio", as the refusal says: opened again by its name (the recent archives,
// Apri/Converti), an archive another copy replaced is read anew: the list shows the file now there.
TEST_F(Concorrenza, AnArchiveAnotherCopyReplacedIsReadAnewWhenOpenedAgainByItsName)
{
    aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    Lista &l = Lista::instance();
    l.Show();
    attendi();
    ASSERT_EQ(idsLista(l).size(), 1);
    const QString nuovo = archivio + QStringLiteral(".altro");
    ASSERT_TRUE(QFile::copy(archivio, nuovo));
    {
        db::Database d = db::openDatabase(nuovo);
        d.execute(QStringLiteral("insert into schedap (cognome, nome) values ('VERDI', 'ANNA')"));
        d.close();
    }
    ASSERT_EQ(::rename(QFile::encodeName(nuovo).constData(), QFile::encodeName(archivio).constData()), 0);
    Main::instance().xAPRIFILE(archivio);
    attendi();
    flush();
    ASSERT_TRUE(Lista::isLoaded());
    EXPECT_EQ(idsLista(Lista::instance()).size(), 2);
}

TEST_F(Concorrenza, CardOnAReadOnlyArchiveRefusesTheSaveWithFileAndReasonThenClosesWithoutTheEdit)
{
    const qint64 id = aggiungi(struttura(QStringLiteral("ROSSI"), QStringLiteral("MARIO")));
    const testutil::ScritturaDaUtente utente;
    ASSERT_TRUE(QFile::setPermissions(archivio, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray prima = testutil::readFile(archivio);

    struct Via {
        const char *nome;
        std::function<void(Scheda &)> chiudi;
    };
    const Via vie[] = {
        {"X", [](Scheda &s) { QTest::mouseClick(s.Command1, Qt::LeftButton); }},
        {"Esc", [](Scheda &s) { QTest::keyClick(&s.Text1[1], Qt::Key_Escape); }},
    };
    for (const Via &v : vie) {
        SCOPED_TRACE(v.nome);
        vb::MsgBoxScript::reset();
        Scheda &s = apri();
        ASSERT_EQ(s.idScheda.toLongLong(), id);
        scrivi(s.Text1[1], QStringLiteral("LUIGI"));
        conferma(s);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        const QString avviso = vb::MsgBoxScript::log()[0].prompt;
        EXPECT_TRUE(avviso.contains(QStringLiteral("archivio.mdb")) && avviso.contains(kRifiuto)) << avviso.toStdString();
        EXPECT_EQ(s.Text1[1].text(), QStringLiteral("LUIGI"));
        EXPECT_TRUE(SchedaModificata);

        v.chiudi(s);
        attendi();
        flush();
        EXPECT_FALSE(Scheda::isLoaded());
        EXPECT_FALSE(SchedaModificata);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
        EXPECT_TRUE(vb::MsgBoxScript::log()[1].prompt.contains(QStringLiteral("si chiude senza")));
        Lista::unload();
        flush();
    }
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("MARIO"));
    EXPECT_EQ(testutil::readFile(archivio), prima);
    QFile::setPermissions(archivio, QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace
