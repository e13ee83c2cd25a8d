// The archive clean-up: the text filter, the pass over the cards, its progress, its failure.
#include "tests/list/tools_fixture.h"

#include <QGuiApplication>
#include <QLocale>
#include <QWidget>

#include "list/Aggiusta.h"

using AggiustaTest = ArchivioFixture;

TEST_F(AggiustaTest, TextFilterDropsWhatTheArchiveShouldNotHoldWithOneMessageEach)
{
    const struct {
        QString testo, risultato;
        QStringList messaggi;
    } casi[] = {
        {QStringLiteral("ROSSI"), QStringLiteral("ROSSI"), {}},
        {QStringLiteral("VIA\tROMA"), QStringLiteral("VIAROMA"), {QStringLiteral("VIA\tROMA (CHR: 9)")}},
        {QStringLiteral("A\r\nB"), QStringLiteral("AB"), {QStringLiteral("A\r\nB (CHR: 13)"), QStringLiteral("A\r\nB (CHR: 10)")}},
        // Accents, the euro sign, the double quote, ß µ ÿ, 127 and the codes the code page leaves undefined.
        {QStringLiteral("ÀÈ€\"ßµÿ ~\x7f\u0081\u009d"), QStringLiteral("ÀÈ€\"ßµÿ ~\x7f\u0081\u009d"), {}},
        // Characters Windows-1252 cannot write, one beyond the first 65536 included: one message each.
        {QStringLiteral("A\u263aB\U0001F600C"), QStringLiteral("ABC"),
         {QStringLiteral("A\u263aB\U0001F600C (CHR: 63)"), QStringLiteral("A\u263aB\U0001F600C (CHR: 63)")}},
    };
    for (const auto &c : casi) {
        vb::MsgBoxScript::reset();
        EXPECT_EQ(verifica_STR(c.testo), c.risultato) << c.testo.toStdString();
        EXPECT_EQ(messaggi(), c.messaggi) << c.testo.toStdString();
        for (const vb::MsgBoxRecord &r : vb::MsgBoxScript::log()) {
            EXPECT_EQ(r.buttons, vb::vbOKOnly);
            EXPECT_EQ(r.title, vb::programTitle());
        }
    }
}

// The menu command over an archive: texts, Null texts, Memo fields, adherents, the one TAB message.
TEST_F(AggiustaTest, PassCleansTextsAndGivesAdherentsSectorAndLevel)
{
    const int struttura = scheda({{"tipo", 1},
                                  {"cognome", "  rossi "},
                                  {"indirizzo", "via\troma"},
                                  {"citta", "città di castello"},
                                  {"email", "a€b\"c"},
                                  {"quartiere", "ßµÿ é"},
                                  {"osservazioni", "riga uno\r\nriga due "},
                                  {"annon", 1950},
                                  {"settore", 5},
                                  {"livello", 7}});
    const int aderente = scheda({{"tipo", 2}, {"cognome", "verdi"}, {"nome", " anna"}, {"settore", 1}, {"livello", 5}});

    vb::MsgBoxScript::push(vb::vbYes);
    diagnostica_database();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    const auto log = vb::MsgBoxScript::log();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].prompt, QStringLiteral("Questa procedura corregge eventuali errori di DataBase\r"
                                            "come quando si importano dati da altri programmi (es.: access, excel)\r"
                                            "La procedura impiegherà alcuni minuti, vuoi continuare\r"));
    EXPECT_EQ(log[0].buttons, vb::vbYesNo + vb::vbInformation);
    EXPECT_EQ(log[0].title, QStringLiteral("Attenzione!"));
    EXPECT_EQ(log[1].prompt, QStringLiteral("VIA\tROMA (CHR: 9)"));
    EXPECT_EQ(log[2].prompt, QStringLiteral("Procedura completata"));
    EXPECT_EQ(log[2].buttons, vb::vbInformation);
    EXPECT_EQ(log[2].title, QStringLiteral("Database!"));

    EXPECT_EQ(campo(struttura, "cognome"), QStringLiteral("ROSSI"));
    EXPECT_EQ(campo(struttura, "indirizzo"), QStringLiteral("VIAROMA"));
    EXPECT_EQ(campo(struttura, "citta"), QStringLiteral("CITTÀ DI CASTELLO"));
    EXPECT_EQ(campo(struttura, "email"), QStringLiteral("A€B\"C"));
    EXPECT_EQ(campo(struttura, "quartiere"), QStringLiteral("ßµÿ É"));
    EXPECT_EQ(campo(struttura, "nome"), QString());  // a Null text becomes the empty text
    EXPECT_TRUE(campo(struttura, "nome").isValid());
    EXPECT_EQ(campo(struttura, "osservazioni"), QStringLiteral("riga uno\r\nriga due "));
    EXPECT_EQ(campo(struttura, "annon"), 1950);
    EXPECT_EQ(campo(struttura, "settore"), 5);
    EXPECT_EQ(campo(struttura, "livello"), 7);
    EXPECT_FALSE(campo(struttura, "datan").isValid());

    EXPECT_EQ(campo(aderente, "cognome"), QStringLiteral("VERDI"));
    EXPECT_EQ(campo(aderente, "nome"), QStringLiteral("ANNA"));
    EXPECT_EQ(campo(aderente, "settore"), 3);
    EXPECT_EQ(campo(aderente, "livello"), 2);
}

TEST_F(AggiustaTest, NoAnswerOrNoCardsChangeNothing)
{
    vb::MsgBoxScript::push(vb::vbYes);
    diagnostica_database();  // an empty archive: done at once
    EXPECT_EQ(messaggi().size(), 2);
    EXPECT_EQ(messaggi().last(), QStringLiteral("Procedura completata"));

    const int id = scheda({{"cognome", "rossi"}});
    vb::MsgBoxScript::reset();
    vb::MsgBoxScript::push(vb::vbNo);
    diagnostica_database();
    EXPECT_EQ(messaggi().size(), 1);
    EXPECT_EQ(campo(id, "cognome"), QStringLiteral("rossi"));
}

// The progress in the window's caption, in the user's number format, and the caption back at the end.
TEST_F(AggiustaTest, ProgressInTheCaption)
{
    for (int i = 0; i < 3; ++i)
        scheda({{"cognome", "x"}});
    QWidget finestra;
    finestra.setWindowTitle(QStringLiteral("C:\\archivio.mdb"));
    QStringList titoli;
    QObject::connect(&finestra, &QWidget::windowTitleChanged, [&](const QString &t) { titoli << t; });
    const QLocale prima;
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    aggiusta_archivio(archivio, &finestra);
    QLocale::setDefault(prima);
    // The caption changes with the first group of cards and then at most every 50 ms: these three
    // cards take less, and the caption goes straight to the end.
    EXPECT_EQ(titoli, (QStringList{QStringLiteral("C:\\archivio.mdb ...100%"), QStringLiteral("C:\\archivio.mdb")}));
}

// A card that cannot be written: no card is changed, the caption and the pointer come back, and the
// menu command shows the error's description in place of its completion message.
TEST_F(AggiustaTest, AFailingCardUndoesThePassAndIsReported)
{
    const int primo = scheda({{"cognome", "rossi"}});
    blocca(scheda({{"cognome", "verdi"}}));
    scheda({{"cognome", "bianchi"}});

    QWidget finestra;
    finestra.setWindowTitle(QStringLiteral("Lista"));
    EXPECT_THROW(aggiusta_archivio(archivio, &finestra), VbError);
    EXPECT_EQ(finestra.windowTitle(), QStringLiteral("Lista"));
    EXPECT_EQ(campo(primo, "cognome"), QStringLiteral("rossi"));
    EXPECT_TRUE(scrivibile());

    vb::MsgBoxScript::push(vb::vbYes);
    diagnostica_database();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ASSERT_EQ(messaggi().size(), 2);
    EXPECT_TRUE(messaggi().at(1).contains(QStringLiteral("scheda bloccata")));
    EXPECT_EQ(campo(primo, "cognome"), QStringLiteral("rossi"));
}

// The pass reads the cards by groups: past the first group every card is still cleaned, the ones
// already clean are left as they are, and an adherent already in sector 3 and level 2 stays so.
TEST_F(AggiustaTest, EveryGroupOfCardsIsCleaned)
{
    esegui(QStringLiteral("insert into schedap (tipo, cognome, settore, livello) values (1, \"rossi\", 5, 7)"));
    for (int i = 0; i < 12; ++i)
        esegui(QStringLiteral("insert into schedap (tipo, cognome, nome, settore, livello) "
                              "select tipo, cognome, nome, settore, livello from schedap"));
    const int ultima = scheda({{"tipo", 2}, {"cognome", " bianchi"}, {"nome", "LUCA"}, {"settore", 1}, {"livello", 1}});
    const int pulita = scheda({{"tipo", 2}, {"cognome", "NERI"}, {"nome", "ANNA"}, {"settore", 3}, {"livello", 2}});
    ASSERT_GT(ultima, 4096);
    aggiusta_archivio(archivio, nullptr);
    EXPECT_EQ(campo(ultima, "cognome"), QStringLiteral("BIANCHI"));
    EXPECT_EQ(campo(ultima, "settore").toInt(), 3);
    EXPECT_EQ(campo(ultima, "livello").toInt(), 2);
    EXPECT_EQ(campo(pulita, "cognome"), QStringLiteral("NERI"));
    EXPECT_EQ(campo(4000, "cognome"), QStringLiteral("ROSSI"));
    EXPECT_EQ(campo(4000, "nome"), QStringLiteral(""));  // a Null text becomes the empty text
    EXPECT_EQ(campo(4000, "settore").toInt(), 5);        // a structure member keeps its codes
    db::Database d = db::openDatabase(archivio);
    EXPECT_EQ(d.openRecordset(QStringLiteral("select count(*) from schedap where cognome <> \"ROSSI\" "
                                             "and cognome <> \"BIANCHI\" and cognome <> \"NERI\""))
                  .value(0)
                  .toInt(),
              0);
    d.close();
}
