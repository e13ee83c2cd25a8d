// What runs while a card's save waits for the archive in the waiting window, another process holding
// it: a close of the list or of the main window, or the opening of another archive, fired from a timer
// inside the wait, runs once the wait is over (the save goes in first), and the window says so meanwhile;
// keys typed while the window is up reach the card's box after the save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTest>
#include <QTimer>

#include "cards/Scheda.h"
#include "common/Globali.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/forms/archivewait.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/interactive.h"
#include "shell/Main.h"
#include "tests/common/altro_processo.h"
#include "tests/common/archive_fixture.h"
#include "tests/common/attesa_utente.h"

using namespace Globali;

namespace {

struct Attesa : testutil::OpenArchiveTest {
    // A user at the program with the real waiting window; the end of the program is noted, not made.
    struct Utente : testutil::UtenteInAttesa {
        Utente() { vb::LaunchScript::setRecording(true); }
    };

    static void attendi()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
    }

    qint64 carta() const
    {
        const int anno = vb::Today().year();
        return aggiungi({{QStringLiteral("tipo"), 1},
                         {QStringLiteral("cognome"), QStringLiteral("ROSSI")},
                         {QStringLiteral("nome"), QStringLiteral("MARIO")},
                         {QStringLiteral("sesso"), QStringLiteral("H")},
                         {QStringLiteral("annon"), anno - 40},
                         {QStringLiteral("indirizzo"), QStringLiteral("VIA ROMA")},
                         {QStringLiteral("paese"), 3},
                         {QStringLiteral("cap"), QStringLiteral("10100")},
                         {QStringLiteral("citta"), QStringLiteral("TORINO")},
                         {QStringLiteral("tel"), QStringLiteral("011")},
                         {QStringLiteral("occupazioneE"), QStringLiteral("TECNICO")},
                         {QStringLiteral("orientatore"), QStringLiteral("BIANCHI")},
                         {QStringLiteral("cittaA"), QStringLiteral("TORINO")},
                         {QStringLiteral("quartiere"), QStringLiteral("CENTRO")},
                         {QStringLiteral("istanze"), 1},
                         {QStringLiteral("dataing"), QDate(anno - 2, 1, 15)},
                         {QStringLiteral("livello"), 3},
                         {QStringLiteral("settore"), 2},
                         {QStringLiteral("occupazione"), 2},
                         {QStringLiteral("provenienza"), 3},
                         {QStringLiteral("consiglio"), QStringLiteral("TORINO")}});
    }

    // The archive shown in the list as the user opens it, the card on its first card.
    Scheda *schedaSullaPrima()
    {
        Main::instance().xAPRIFILE(archivio);
        Lista &l = Lista::instance();
        tryStep([&] { l.Data1->recordset().moveFirst(); });
        l.TAscheda->setChecked(true);
        attendi();
        return Scheda::existing();
    }

    // The same, with the name retyped and the cursor left in that box.
    Scheda &schedaModificata()
    {
        Scheda *s = schedaSullaPrima();
        EXPECT_TRUE(s);
        s->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(s, 2000));
        QLineEdit &nome = s->Text1[1];
        nome.setFocus();
        nome.selectAll();
        nome.del();
        QTest::keyClicks(&nome, QStringLiteral("LUIGI"));
        return *s;
    }

    // Saves the card while another process writes the archive: the save waits in the window, where at
    // the wait number 20 `dentro` runs; the other process ends its write at the wait number 60. What the
    // window said would follow the wait. With `fatto`, CONFERMA is pressed in an event loop of its own,
    // as in the program (the code that waited returns to it), which ends once `fatto` holds (asked as the
    // loop goes, and told whether CONFERMA's handler still runs), or after 10 s.
    QString salvaAttendendo(Scheda &s, const std::function<void()> &dentro,
                            const std::function<bool(bool salvando)> &fatto = {})
    {
        testutil::AltroProcesso altro(archivio, "UPDATE schedap SET citta = 'MILANO'");
        EXPECT_TRUE(altro.tiene());
        QString poi;
        bool finita = false;
        db::setBusyWait([&](int attesa) {
            if (attesa == 20 && dentro)
                dentro();
            if (attesa == 40)
                if (QDialog *w = vb::archiveWaitWindow())
                    if (auto *l = w->findChild<QLabel *>(QStringLiteral("DopoAttesa")); l && l->isVisible())
                        poi = l->text();
            if (attesa >= 60 && !finita)
                finita = altro.fine('C');
            return true;
        });
        vb::MsgBoxScript::push(vb::vbOK);  // a refusal is answered (and seen), not waited for
        if (fatto) {
            QEventLoop ciclo;
            bool salvando = false;
            QTimer guarda;
            QObject::connect(&guarda, &QTimer::timeout, &ciclo, [&] {
                if (fatto(salvando))
                    ciclo.quit();
            });
            guarda.start(10);
            QTimer::singleShot(0, &ciclo, [&] {
                salvando = true;
                s.Tasto1->click();
                salvando = false;
            });
            QTimer::singleShot(10000, &ciclo, &QEventLoop::quit);  // never left hanging
            ciclo.exec();
        } else {
            s.Tasto1->click();
        }
        db::setBusyWait({});
        EXPECT_TRUE(finita);
        EXPECT_EQ(vb::archiveWaitWindow(), nullptr);
        return poi;
    }
};

// A close or an opening fired by a timer while the save waits: nothing runs under the wait; the save
// goes in, then the close or the opening is made.
TEST_F(Attesa, CloseOrOpenFiredInsideTheWaitRunsOnceTheSaveIsIn)
{
    ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("model.mdp")));
    const QString secondo = copiaModello(QStringLiteral("secondo.mdb"));
    struct Caso {
        const char *nome;
        std::function<void()> azione;
        const char *detto;
        std::function<void()> dopo;
    };
    const Caso casi[] = {
        {"the list's close box", [] { Lista::instance().close(); }, "si chiude la lista",
         [] { EXPECT_FALSE(Lista::isLoaded()); }},
        {"the list closed by code", [] { Lista::unload(); }, "si chiude la lista",
         [] { EXPECT_FALSE(Lista::isLoaded()); }},
        {"the main window's close box", [] { Main::instance().close(); }, "si chiude il programma",
         [] {
             ASSERT_FALSE(vb::LaunchScript::log().isEmpty());
             EXPECT_EQ(vb::LaunchScript::log().back().kind, vb::LaunchRecord::End);
         }},
        {"a recent archive", [&] { Main::instance().xAPRIFILE(secondo); }, "si apre l'archivio",
         [&] {
             ASSERT_TRUE(Lista::isLoaded());
             EXPECT_EQ(Lista::existing()->Data1->databaseName(), secondo);
         }},
        {"Apri/Converti Archivio", [&] {
             vb::FileDialogScript::push(secondo);
             Main::instance().m_t11->trigger();
         },
         "si apre un archivio",
         [&] {
             ASSERT_TRUE(Lista::isLoaded());
             EXPECT_EQ(Lista::existing()->Data1->databaseName(), secondo);
         }},
        {"Nuovo Archivio", [&] {
             vb::FileDialogScript::push(file(QStringLiteral("nuovo.mdb")));
             Main::instance().m_t12->trigger();
         },
         "si crea un nuovo archivio",
         [&] {
             ASSERT_TRUE(Lista::isLoaded());
             EXPECT_EQ(Lista::existing()->Data1->databaseName(), file(QStringLiteral("nuovo.mdb")));
         }},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        PercorsoDB = archivio;
        const qint64 id = carta();
        Scheda &s = schedaModificata();
        Utente utente;
        bool fatta = false;
        const QString poi = salvaAttendendo(s, [&] {
            QTimer::singleShot(0, qApp, [&] {
                c.azione();
                fatta = true;
            });
        });
        // Fired inside the wait, put off: the window said what would follow.
        EXPECT_TRUE(fatta);
        EXPECT_TRUE(poi.startsWith(QStringLiteral("Finita l'attesa: ") + QString::fromUtf8(c.detto))) << poi.toStdString();
        EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
        EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
        EXPECT_FALSE(SchedaModificata);
        attendi();
        c.dopo();

        SchedaModificata = false;
        Scheda::unload();
        Lista::unload();
        flush();
        vb::LaunchScript::reset();
        vb::MsgBoxScript::reset();
        vb::FileDialogScript::reset();
        if (!Main::isLoaded())
            Main::instance().Show();
        db::Database d = db::openDatabase(archivio);
        d.execute(QStringLiteral("delete * from schedap"));
        d.close();
    }
}

// A recent archive asked for by code queued while a card's CONFERMA waits, in the program's own event
// loop: the other archive opens once the save's handler has returned to the loop, not inside it while
// the card is still saving. The card, saved, goes with its list: no card of the first archive stays over
// the second archive's list.
TEST_F(Attesa, ArchiveAskedForDuringASaveOpensOnceTheSaveHasReturnedAndTheCardGoesWithItsList)
{
    ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("model.mdp")));
    const QString secondo = copiaModello(QStringLiteral("secondo.mdb"));
    const qint64 id = carta();
    Main &m = Main::instance();
    m.AGGIUNGI_rec(secondo);
    QPointer<Scheda> s(&schedaModificata());
    ASSERT_EQ(m.recenti[2].text(), secondo);

    Utente utente;
    bool apertaSalvando = false;
    const QString poi = salvaAttendendo(
        *s, [&] { QTimer::singleShot(0, qApp, [&] { m.recenti[2].trigger(); }); },
        [&](bool salvando) {
            Lista *l = Lista::existing();
            if (!l || l->Data1->databaseName() != secondo)
                return false;
            apertaSalvando = salvando;
            return true;
        });
    attendi();  // what the save set going after it (the card shown again) has run too

    EXPECT_TRUE(poi.startsWith(QStringLiteral("Finita l'attesa: si apre l'archivio"))) << poi.toStdString();
    EXPECT_FALSE(apertaSalvando);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
    ASSERT_TRUE(Lista::isLoaded());
    EXPECT_EQ(Lista::existing()->Data1->databaseName(), secondo);
    EXPECT_FALSE(Scheda::isLoaded());
    EXPECT_FALSE(s && s->isVisible());
    EXPECT_FALSE(SchedaModificata);
}

// A recent archive opened from the menu while another process holds it whole: its check waits in the
// window, and once the archive is free the opening goes on in the same command, in the program's own
// event loop: the first archive's list closes and the second's is shown (the opening does not wait for
// its own return to close what it replaces).
TEST_F(Attesa, ArchiveWhoseOwnCheckWaitedOpensWithItsList)
{
    ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("model.mdp")));
    const QString secondo = copiaModello(QStringLiteral("secondo.mdb"));
    carta();
    Main &m = Main::instance();
    m.xAPRIFILE(archivio);
    ASSERT_TRUE(Lista::isLoaded());
    m.AGGIUNGI_rec(secondo);
    int voce = -1;
    for (int i = 1; i < m.recenti.count(); ++i)
        if (m.recenti[i].text() == secondo)
            voce = i;
    ASSERT_GT(voce, 0);

    Utente utente;
    testutil::AltroProcesso altro(secondo, "SELECT 1", testutil::AltroProcesso::Esclusivo);
    ASSERT_TRUE(altro.tiene());
    altro.commitInAttesa(40);
    QEventLoop ciclo;
    QTimer::singleShot(0, &m, [&] { m.recenti[voce].trigger(); });
    QTimer guarda;
    QObject::connect(&guarda, &QTimer::timeout, &ciclo, [&] {
        if (altro.commesso() && !vb::archiveWaitNotOver())
            ciclo.quit();
    });
    guarda.start(20);
    QTimer::singleShot(10000, &ciclo, &QEventLoop::quit);
    ciclo.exec();
    attendi();

    EXPECT_GT(altro.attese(), 0);
    EXPECT_TRUE(altro.commesso());
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(PercorsoDB, secondo);
    ASSERT_TRUE(Lista::isLoaded());
    EXPECT_EQ(Lista::existing()->Data1->databaseName(), secondo);
    EXPECT_TRUE(Lista::existing()->isVisible());
}

// The card moved with ">" while another process holds the archive whole (it commits a large change):
// the card's read waits in the window, where a queued read of the list's record through the same
// connection is refused at once without touching the statement that waits. Once the archive is free the
// card shows the next record, read whole.
TEST_F(Attesa, ReadQueuedInsideTheCardsWaitLeavesTheWaitingReadWhole)
{
    carta();
    aggiungi({{QStringLiteral("tipo"), 2},
              {QStringLiteral("cognome"), QStringLiteral("VERDI")},
              {QStringLiteral("nome"), QStringLiteral("ANNA")},
              {QStringLiteral("consiglio"), QStringLiteral("TORINO")}});
    Scheda *s = schedaSullaPrima();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Text1[0].text(), QStringLiteral("ROSSI"));
    Lista &l = Lista::instance();

    Utente utente;
    testutil::AltroProcesso altro(archivio, "UPDATE schedap SET citta = citta", testutil::AltroProcesso::Esclusivo);
    ASSERT_TRUE(altro.tiene());
    QStringList letture;
    bool finita = false;
    db::setBusyWait([&](int attesa) {
        if (attesa == 20)
            QTimer::singleShot(0, qApp, [&] {
                try {
                    letture << l.Data1->recordset().clone().value(QStringLiteral("cognome")).toString();
                } catch (const VbError &e) {
                    letture << e.description();
                }
            });
        if (attesa >= 60 && !finita)
            finita = altro.fine('C');
        return true;
    });
    vb::MsgBoxScript::push(vb::vbOK);  // a refusal is answered (and seen), not waited for
    QTest::mouseClick(&s->Tasto[2], Qt::LeftButton);  // the card is loaded by a message the list posts
    EXPECT_TRUE(QTest::qWaitFor([&] { return finita; }, 5000));
    attendi();
    db::setBusyWait({});
    ASSERT_EQ(letture.size(), 1);
    EXPECT_TRUE(letture[0].contains(QStringLiteral("da un'altra operazione di questo programma ancora in corso")))
        << letture[0].toStdString();
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(s->Text1[0].text(), QStringLiteral("VERDI"));
    EXPECT_EQ(s->Text1[1].text(), QStringLiteral("ANNA"));
    EXPECT_FALSE(SchedaModificata);
}

// Keys typed while the waiting window is up (Enter among them) neither stop the wait nor go to the
// window: once the save is in and the card shows it again, they are typed into the card as they would
// have been, from the box and the place the cursor was in.
TEST_F(Attesa, KeysTypedWhileTheWindowIsUpReachTheCardAfterTheSave)
{
    const qint64 id = carta();
    Scheda &s = schedaModificata();
    Utente utente;
    salvaAttendendo(s, [] {
        QWidget *dove = QApplication::focusWidget();
        ASSERT_TRUE(dove);
        EXPECT_EQ(dove->window(), vb::archiveWaitWindow());
        QTest::keyClicks(dove, QStringLiteral("XY"));
        QTest::keyClick(dove, Qt::Key_Return);
        QTest::keyClicks(dove, QStringLiteral("Z"));
    });
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
    // (once the card's window has the focus again)
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.Text1[1].text().contains(QStringLiteral("XY")); }, 3000));
    attendi();
    // Typed where the cursor stood (after the name, as before the save); Enter moved on to the next box,
    // and Z went there, not into the name.
    EXPECT_EQ(s.Text1[1].text(), QStringLiteral("LUIGIXY"));
    EXPECT_NE(QApplication::focusWidget(), &s.Text1[1]);
    EXPECT_TRUE(SchedaModificata);
}

// Keys typed while the save's waiting window is up, in the program's own event loop, as a quick typist
// types them: at the end of the address "X", then Enter, with "1" pressed before Enter is let go, then
// "2". Each goes where the key before it left the focus: "X" into the address, Enter on to "Nr.", which
// selects its text as it takes the focus, and "12" in its place.
TEST_F(Attesa, EachKeyTypedDuringTheWaitGoesWhereTheKeyBeforeItLeftTheFocus)
{
    const qint64 id = carta();
    {
        db::Database d = db::openDatabase(archivio);
        d.execute(QStringLiteral("UPDATE schedap SET ncivic = \"7\""));
        d.close();
    }
    Scheda &s = schedaModificata();
    QLineEdit &indirizzo = s.Text1[2];
    QLineEdit &numero = s.Text1[3];
    ASSERT_EQ(numero.text(), QStringLiteral("7"));
    indirizzo.setFocus();
    attendi();  // (the box selects its text as it takes the focus)
    indirizzo.end(false);
    Utente utente;
    salvaAttendendo(
        s,
        [] {
            QWidget *dove = QApplication::focusWidget();
            ASSERT_TRUE(dove);
            QTest::keyClick(dove, Qt::Key_X);
            QTest::keyPress(dove, Qt::Key_Return);
            QTest::keyPress(dove, Qt::Key_1);
            QTest::keyRelease(dove, Qt::Key_Return);
            QTest::keyRelease(dove, Qt::Key_1);
            QTest::keyClick(dove, Qt::Key_2);
        },
        [&](bool) { return numero.text() == QStringLiteral("12"); });
    attendi();
    EXPECT_EQ(valore(id, QStringLiteral("nome")).toString(), QStringLiteral("LUIGI"));
    EXPECT_EQ(indirizzo.text(), QStringLiteral("VIA ROMAX"));
    EXPECT_EQ(numero.text(), QStringLiteral("12"));
    EXPECT_EQ(QApplication::focusWidget(), &numero);
    EXPECT_TRUE(SchedaModificata);
}

// A write of the archive made from a modal window (a register writing its row) waits for another
// process: the keys typed meanwhile reach that window's box once the wait is over, while it is still up;
// and a modal window opened by code run during the wait (a message) takes the user's keys and clicks.
TEST_F(Attesa, KeysReachTheModalWindowThatWaitedAndAWindowOpenedDuringTheWaitCanBeAnswered)
{
    const qint64 id = carta();
    QDialog registro;
    registro.setWindowModality(Qt::ApplicationModal);
    auto *riga = new QLineEdit(&registro);
    (new QVBoxLayout(&registro))->addWidget(riga);
    registro.show();
    registro.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&registro, 2000));
    riga->setFocus();
    riga->setText(QStringLiteral("VIA"));

    Utente utente;
    db::Database d = db::openDatabase(archivio);
    testutil::AltroProcesso altro(archivio, "UPDATE schedap SET citta = 'MILANO'");
    ASSERT_TRUE(altro.tiene());
    bool finita = false;
    QString risposta;
    int esito = -1;
    db::setBusyWait([&](int attesa) {
        if (attesa == 20) {
            QWidget *dove = QApplication::focusWidget();
            if (dove)
                QTest::keyClicks(dove, QStringLiteral("XY"));
            // A message opened by code that runs during the wait, answered by the user.
            QDialog domanda;
            domanda.setWindowModality(Qt::ApplicationModal);
            auto *testo = new QLineEdit(&domanda);
            auto *ok = new QPushButton(QStringLiteral("OK"), &domanda);
            auto *strati = new QVBoxLayout(&domanda);
            strati->addWidget(testo);
            strati->addWidget(ok);
            QObject::connect(ok, &QPushButton::clicked, &domanda, &QDialog::accept);
            QTimer::singleShot(0, &domanda, [&] {
                testo->setFocus();
                QTest::keyClicks(testo, QStringLiteral("SI"));
                QTest::mouseClick(ok, Qt::LeftButton);
            });
            QTimer::singleShot(2000, &domanda, [&] { domanda.done(2); });  // never left hanging
            esito = domanda.exec();
            risposta = testo->text();
        }
        if (attesa >= 60 && !finita)
            finita = altro.fine('C');
        return true;
    });
    d.execute(QStringLiteral("UPDATE schedap SET nome = \"LUIGI\" WHERE id = %1").arg(id));
    db::setBusyWait({});
    d.close();
    EXPECT_TRUE(finita);
    EXPECT_EQ(esito, int(QDialog::Accepted));
    EXPECT_EQ(risposta, QStringLiteral("SI"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return riga->text() == QStringLiteral("VIAXY"); }, 3000)) << riga->text().toStdString();
    EXPECT_TRUE(registro.isVisible());
}

}  // namespace
