// The text dump: its exact bytes, the round trip through tmp.mdb, the reader's refusals and losses,
// the export's refusal of values the format cannot carry, and the progress step.
#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/db/native.h"
#include "platform/runtime/files.h"
#include "common/Globali.h"
#include "shell/Progresso.h"
#include "tests/common/archive_fixture.h"

#include <optional>

#include <sqlite3.h>

#include <csignal>
#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>

namespace {

const QString kRiga = QStringLiteral(" ") + QChar(1);

using testutil::aggiungiRiga;
using testutil::conta;
using testutil::riga;

struct Dump : testutil::ProgramFolderTest {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("model.mdp")));
        Globali::importa_testo_riepilogo.clear();
    }
    void TearDown() override
    {
        Progresso::unload();
        ProgramFolderTest::TearDown();
    }

    QString percorso(const char *nome) const { return dir.filePath(QString::fromUtf8(nome)); }
    QString tmp() const { return percorso("tmp.mdb"); }

    QString nuovoArchivio(const char *nome = "archivio.mdb")
    {
        const QString p = percorso(nome);
        vb::FileCopy(percorso("model.mdp"), p);
        return p;
    }

    // A small archive: accented letters and the euro sign, Null, a date, a date with a time, Booleans,
    // line breaks in a text and a memo, numbers with a fraction and a sign, and a table of the user's
    // whose name begins with "ms".
    QString archivioPiccolo()
    {
        const QString p = nuovoArchivio();
        db::Database d = db::openDatabase(p);
        aggiungiRiga(d, QStringLiteral("schedap"),
                     {{"tipo", 1}, {"cognome", QStringLiteral("Perché")}, {"nome", QStringLiteral("Zoë")},
                      {"sesso", "M"}, {"datan", QDate(1980, 5, 17)}, {"annon", 1980},
                      {"indirizzo", QStringLiteral("Via Roma 1\r\nScala B")}, {"paese", 7},
                      {"citta", QStringLiteral("Forlì")}, {"cittaA", QStringLiteral("")},
                      {"osservazioni", QStringLiteral("AB\r\nCD € fine")}, {"consiglio", "12-ROMA"},
                      {"doppio", true}});
        aggiungiRiga(d, QStringLiteral("schedap"), {{"tipo", 2}, {"cognome", "Bianchi"}, {"doppio", false}});
        aggiungiRiga(d, QStringLiteral("liste"),
                     {{"consiglio", "ROMA"}, {"data", QDateTime(QDate(2024, 3, 31), QTime(14, 5, 0))}, {"numero", 14}});
        aggiungiRiga(d, QStringLiteral("pubblicazioni"),
                     {{"consiglio", "ROMA"}, {"npaese", -2}, {"tiratura", 3.5}, {"nome", "Notiziario"}});
        aggiungiRiga(d, QStringLiteral("materiali"), {{"consiglio", "ROMA"}, {"depliant", 0}, {"totale", 120000}});
        db::TableDef t(QStringLiteral("msAppunti"));
        t.appendField(db::createField(QStringLiteral("testo"), db::dbText, 50));
        d.appendTableDef(t);
        aggiungiRiga(d, QStringLiteral("msAppunti"), {{"testo", "non va nel file"}});
        d.close();
        return p;
    }

    static QByteArray leggi(const QString &p) { return testutil::readFile(p); }
    QString scrivi(const char *nome, const QByteArray &contenuto)
    {
        testutil::writeFile(percorso(nome), contenuto);
        return percorso(nome);
    }

    // Rows of a table without the key, in key order; Null text read as the empty text (the dump
    // writes both as nothing).
    static QList<QVariantList> righe(const QString &archivio, const QString &tabella)
    {
        return testutil::righe(archivio, QStringLiteral("select * from ") + tabella + QStringLiteral(" order by id"));
    }
};

} // namespace

TEST_F(Dump, ExactBytesOfASmallArchive)
{
    const QString archivio = archivioPiccolo();
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);

    QByteArray atteso;
    atteso += "\x07liste\r\n";
    atteso += riga({"1", "ROMA", "2024-03-31 14:05:00", "14", ""});
    atteso += "\x07locali\r\n";
    atteso += "\x07materiali\r\n";
    atteso += riga({"1", "ROMA", "0", "", "", "", "", "", "", "", "", "120000"});
    atteso += "\x07pubblicazioni\r\n";
    atteso += riga({"1", "ROMA", "", "-2", "", "", "Notiziario", "3.5", ""});
    atteso += "\x07schedap\r\n";
    atteso += riga({"1", "1", "Perch\xe9", "Zo\xeb", "M", "1980-05-17", "1980",
                    "Via Roma 1 \x01Scala B", "", "", "7", "", "Forl\xec", "", "", "", "", "", "",
                    "", "", "", "", "", "", "", "AB \x01" "CD \x80 fine", "12-ROMA", "-1"});
    atteso += riga({"2", "2", "Bianchi", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                    "", "", "", "", "", "", "", "", "", "0"});
    atteso += "\x07testa\r\n";
    // The last line: every table with its fields and rows.
    atteso += "\x07MSysFineDump\x08" "liste\x08" "5\x08" "1\x08" "locali\x08" "9\x08" "0\x08" "materiali\x08" "12\x08"
              "1\x08" "pubblicazioni\x08" "9\x08" "1\x08" "schedap\x08" "29\x08" "2\x08" "testa\x08" "4\x08" "0\x08\r\n";
    EXPECT_EQ(leggi(file), atteso);

    // One step per row written; the label counts on across the tables.
    ASSERT_TRUE(Progresso::isLoaded());
    EXPECT_EQ(Progresso::instance().Label1->text(), QStringLiteral("5 - Progress"));
    EXPECT_EQ(Progresso::instance().Vai->value(), 5);
}

TEST_F(Dump, RoundTripGivesBackTheArchive)
{
    const QString archivio = archivioPiccolo();
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);
    vb::WriteAnsiLines(tmp(), {QStringLiteral("an old scratch file")});
    Progresso::unload();

    ASSERT_TRUE(Globali::importa_testo(file));
    EXPECT_TRUE(Globali::importa_testo_riepilogo.isEmpty()) << Globali::importa_testo_riepilogo.toStdString();
    for (const char *t : {"schedap", "locali", "materiali", "pubblicazioni", "testa", "liste"})
        EXPECT_EQ(righe(tmp(), QString::fromUtf8(t)), righe(archivio, QString::fromUtf8(t))) << t;
    const auto schede = righe(tmp(), QStringLiteral("schedap"));
    ASSERT_EQ(schede.size(), 2);
    EXPECT_EQ(schede[0][25].toString(), QStringLiteral("AB\r\nCD € fine"));
    // A table of the user's beginning with "ms" stays out of the dump.
    db::Database d = db::openDatabase(tmp());
    EXPECT_FALSE(d.hasTable(QStringLiteral("msAppunti")));
    d.close();
    // One step per line read, table lines included.
    EXPECT_EQ(Progresso::instance().Label1->text(), QStringLiteral("11 - Progress"));
}

TEST_F(Dump, LineBreaksOfEveryKindComeBack)
{
    // The card's notes box stores a line break as a line feed alone; older archives hold CR LF.
    const QString archivio = nuovoArchivio();
    aggiungiRiga(archivio, QStringLiteral("schedap"),
                 {{"cognome", "Rossi"}, {"indirizzo", QStringLiteral("Via Roma\r\nScala B")},
                  {"osservazioni", QStringLiteral("riga 1\nriga 2\r\nriga 3\n")}});
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);
    const QByteArray scritto = leggi(file);
    EXPECT_TRUE(scritto.contains("Via Roma \x01Scala B\x08")) << scritto.toStdString();
    EXPECT_TRUE(scritto.contains("riga 1\nriga 2 \x01riga 3\n\x08")) << scritto.toStdString();

    ASSERT_TRUE(Globali::importa_testo(file));
    EXPECT_EQ(righe(tmp(), QStringLiteral("schedap")), righe(archivio, QStringLiteral("schedap")));
}

TEST_F(Dump, LoneCarriageReturnsAndBlankWithChr1ComeBackAsWritten)
{
    const QChar uno(1);
    const QString valori[] = {
        QStringLiteral("a\rb"),                                  // a carriage return alone
        QStringLiteral("a ") + uno + QStringLiteral("b"),          // a blank and chr(1) typed as such
        QStringLiteral("x") + uno + uno + QStringLiteral(" ") + uno + uno + uno,
        QStringLiteral("\r\r\n\r"),
        QStringLiteral("fine\r"),
        QStringLiteral(" ") + uno + QStringLiteral("\r\n ") + uno,
    };
    const char *campi[] = {"cognome", "nome", "indirizzo", "quartiere", "citta", "osservazioni"};
    const QString archivio = nuovoArchivio();
    testutil::Campi scheda;
    for (size_t i = 0; i < std::size(valori); ++i)
        scheda.push_back({QString::fromLatin1(campi[i]), valori[i]});
    aggiungiRiga(archivio, QStringLiteral("schedap"), scheda);
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);
    const QByteArray scritto = leggi(file);
    EXPECT_TRUE(scritto.contains("\x08" "a \x01\x01" "b\x08")) << scritto.toStdString();
    EXPECT_TRUE(scritto.contains("\x08" "a  \x01\x01\x01" "b\x08")) << scritto.toStdString();

    ASSERT_TRUE(Globali::importa_testo(file));
    const auto dopo = righe(tmp(), QStringLiteral("schedap"));
    EXPECT_EQ(dopo, righe(archivio, QStringLiteral("schedap")));
}

TEST_F(Dump, ADumpWhoseLinesEndInALineFeedAloneIsReadAsSuch)
{
    const QString archivio = archivioPiccolo();
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);
    QByteArray soloLf = leggi(file);
    soloLf.replace("\r\n", "\n");
    ASSERT_FALSE(soloLf.contains('\r'));
    const QString lf = scrivi("lf.csv", soloLf);

    ASSERT_TRUE(Globali::importa_testo(lf));
    EXPECT_TRUE(Globali::importa_testo_riepilogo.isEmpty()) << Globali::importa_testo_riepilogo.toStdString();
    for (const char *t : {"schedap", "locali", "materiali", "pubblicazioni", "testa", "liste"})
        EXPECT_EQ(righe(tmp(), QString::fromUtf8(t)), righe(archivio, QString::fromUtf8(t))) << t;
}

TEST_F(Dump, LineEndStylesAndCutCopies)
{
    // Notes with line feeds inside them, one at the start of a value and one at its end, and a card
    // after them: a dump passed through a tool that writes line feeds only still gives back every card.
    const QString archivio = nuovoArchivio();
    {
        db::Database d = db::openDatabase(archivio);
        aggiungiRiga(d, QStringLiteral("schedap"),
                     {{"cognome", "Rossi"}, {"osservazioni", QStringLiteral("riga 1\nriga 2\n")}, {"consiglio", "1-ROMA"}});
        aggiungiRiga(d, QStringLiteral("schedap"),
                     {{"cognome", QStringLiteral("\nBianchi")}, {"nome", "Anna"}, {"osservazioni", QStringLiteral("\n\nx")}});
        aggiungiRiga(d, QStringLiteral("schedap"), {{"cognome", "Verdi"}, {"consiglio", "2-MILANO"}});
        aggiungiRiga(d, QStringLiteral("testa"), {{"consiglio", "ROMA"}});
        d.close();
    }
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);
    const QByteArray crlf = leggi(file);
    QByteArray lf = crlf;
    lf.replace("\r\n", "\n");
    const qsizetype inTesta = crlf.indexOf("\x07testa") + 3;      // inside the last table line
    const qsizetype inRiga = crlf.indexOf("Verdi") + 2;           // inside the last card's row

    struct Caso {
        const char *nome;
        QByteArray contenuto;
        bool intero;
    };
    const Caso casi[] = {
        {"CR LF", crlf, true},
        {"LF", lf, true},
        {"CR LF, cut in a table line", crlf.left(inTesta), false},
        {"CR LF, cut in a row", crlf.left(inRiga), false},
        {"LF, cut in a table line", lf.left(lf.indexOf("\x07testa") + 3), false},
        {"LF, cut in a row", lf.left(lf.indexOf("Verdi") + 2), false},
        {"LF, cut after a field", lf.left(lf.indexOf("Verdi") + 6), false},
    };
    for (const Caso &c : casi) {
        vb::FileCopy(percorso("model.mdp"), tmp());
        const QString f = scrivi("prova.csv", c.contenuto);
        if (c.intero) {
            ASSERT_TRUE(Globali::importa_testo(f)) << c.nome;
            EXPECT_TRUE(Globali::importa_testo_riepilogo.isEmpty()) << c.nome << Globali::importa_testo_riepilogo.toStdString();
            for (const char *t : {"schedap", "testa"})
                EXPECT_EQ(righe(tmp(), QString::fromUtf8(t)), righe(archivio, QString::fromUtf8(t))) << c.nome << " " << t;
        } else {
            try {
                Globali::importa_testo(f);
                ADD_FAILURE() << c.nome << ": a cut copy was read";
            } catch (const VbError &e) {
                EXPECT_TRUE(e.description().contains(QStringLiteral("incompleto"))) << e.description().toStdString();
            }
            EXPECT_EQ(conta(tmp(), QStringLiteral("schedap")), 0) << c.nome;
        }
    }
}

TEST_F(Dump, RowsOfAnOlderArchiveWithFewerFieldsInEitherLineEndStyle)
{
    QByteArray dump;
    dump += "\x07liste\r\n";
    dump += riga({"1", "ROMA", "2024-03-31"});  // three of the table's five fields
    dump += riga({"2", "MILANO", "2024-06-30"});
    dump += riga({"3", "NAPOLI", ""});
    dump += "\x07testa\r\n";
    dump += riga({"1", "ROMA"});
    dump += "\x07locali\r\n\x07materiali\r\n\x07pubblicazioni\r\n\x07schedap\r\n";
    for (const bool soloLf : {false, true}) {
        QByteArray contenuto = dump;
        if (soloLf)
            contenuto.replace("\r\n", "\n");
        ASSERT_TRUE(Globali::importa_testo(scrivi("vecchio.csv", contenuto))) << soloLf;
        const auto liste = righe(tmp(), QStringLiteral("liste"));
        ASSERT_EQ(liste.size(), 3) << soloLf;
        EXPECT_EQ(liste[1][0], QVariant("MILANO"));
        EXPECT_EQ(liste[2][1], QVariant());
        EXPECT_EQ(conta(tmp(), QStringLiteral("testa")), 1);
    }
}

// An archive whose history table has a field more than the model's: a value that starts with a line feed
// does not split its row, with the dump's last line or without it (the rows' length is then found from
// the section itself), whatever the line ends.
TEST_F(Dump, RowsOfATableWithMoreFieldsThanTheModelStayWholeAcrossLineFeeds)
{
    const QString archivio = nuovoArchivio();
    {
        db::Database d = db::openDatabase(archivio);
        d.tableDef(QStringLiteral("liste")).appendField(db::createField(QStringLiteral("extra"), db::dbText, 50));
        aggiungiRiga(d, QStringLiteral("liste"),
                     {{"consiglio", "ROMA"}, {"numero", 14}, {"note", QStringLiteral("\ncommento")}, {"extra", "x"}});
        aggiungiRiga(d, QStringLiteral("liste"), {{"consiglio", "MILANO"}, {"note", QStringLiteral("a\n")}});
        aggiungiRiga(d, QStringLiteral("testa"), {{"consiglio", "ROMA"}, {"note", QStringLiteral("\n")}});
        d.close();
    }
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);
    const QByteArray crlf = leggi(file);
    const QByteArray lf = QByteArray(crlf).replace("\r\n", "\n");
    const QByteArray senzaFine = crlf.left(crlf.indexOf("\x07MSysFineDump"));
    const struct {
        const char *nome;
        QByteArray contenuto;
    } casi[] = {
        {"LF", lf},
        {"unix2dos of LF", QByteArray(lf).replace("\n", "\r\n")},
        {"LF, old form", QByteArray(senzaFine).replace("\r\n", "\n")},
        {"unix2dos of LF, old form", QByteArray(senzaFine).replace("\r\n", "\n").replace("\n", "\r\n")},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        ASSERT_TRUE(Globali::importa_testo(scrivi("prova.csv", c.contenuto)));
        const auto liste = righe(tmp(), QStringLiteral("liste"));
        ASSERT_EQ(liste.size(), 2);
        EXPECT_EQ(liste[0], (QVariantList{"ROMA", QVariant(), 14, QStringLiteral("\ncommento")}));
        EXPECT_EQ(liste[1], (QVariantList{"MILANO", QVariant(), QVariant(), QStringLiteral("a\n")}));
        EXPECT_EQ(righe(tmp(), QStringLiteral("testa")), righe(archivio, QStringLiteral("testa")));
        // The model's history has no field for "x".
        EXPECT_TRUE(Globali::importa_testo_riepilogo.contains(
            QStringLiteral("Tabella \"liste\": righe rifiutate 0, valori non accettati 1")))
            << Globali::importa_testo_riepilogo.toStdString();
    }
}

TEST_F(Dump, AnArchiveBeyondWindows1252IsDumpedInUtf8AndReadBack)
{
    const QString archivio = nuovoArchivio();
    aggiungiRiga(archivio, QStringLiteral("schedap"),
                 {{"cognome", QStringLiteral("Wałęsa")}, {"nome", QStringLiteral("Ελένη")},
                  {"citta", QStringLiteral("Москва")}, {"osservazioni", QStringLiteral("ciao 😀\r\nPerché €")}});
    aggiungiRiga(archivio, QStringLiteral("schedap"), {{"cognome", QStringLiteral("Forlì")}});
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);
    const QByteArray scritto = leggi(file);
    EXPECT_TRUE(scritto.startsWith("\xEF\xBB\xBF\x07liste\r\n")) << scritto.left(20).toStdString();
    EXPECT_TRUE(scritto.contains(QStringLiteral("Forlì\x08").toUtf8()));
    EXPECT_TRUE(scritto.endsWith("\r\n"));
    // With line feeds alone, and without its byte-order mark (as a tool that drops it leaves it).
    for (const bool soloLf : {false, true})
        for (const bool segno : {true, false}) {
            QByteArray contenuto = segno ? scritto : scritto.mid(3);
            if (soloLf)
                contenuto.replace("\r\n", "\n");
            ASSERT_TRUE(Globali::importa_testo(scrivi("utf8.csv", contenuto)));
            EXPECT_TRUE(Globali::importa_testo_riepilogo.isEmpty()) << Globali::importa_testo_riepilogo.toStdString();
            EXPECT_EQ(righe(tmp(), QStringLiteral("schedap")), righe(archivio, QStringLiteral("schedap")))
                << soloLf << segno;
        }
}

TEST_F(Dump, ReaderRefusesWhatIsNotADump)
{
    struct Caso {
        const char *nome;
        QByteArray contenuto;
    };
    const Caso casi[] = {
        {"no table line first", "1\x08ROMA\x08\r\n\x07liste\r\n"},
        {"empty first line", "\r\n\x07liste\r\n"},
        {"empty line later", "\x07liste\r\n1\x08ROMA\x08\r\n\r\n2\x08MILANO\x08\r\n"},
    };
    for (const Caso &c : casi) {
        const QString file = scrivi("prova.csv", c.contenuto);
        EXPECT_FALSE(Globali::importa_testo(file)) << c.nome;
        // The rows read before the refusal are not kept.
        EXPECT_TRUE(righe(tmp(), QStringLiteral("liste")).isEmpty()) << c.nome;
    }
    // An empty file is no dump.
    EXPECT_FALSE(Globali::importa_testo(scrivi("vuoto.csv", QByteArray())));

    EXPECT_THROW(Globali::importa_testo(percorso("manca.csv")), VbError);
    QFile::remove(percorso("model.mdp"));
    EXPECT_THROW(Globali::importa_testo(scrivi("vuoto.csv", QByteArray())), VbError);
}

TEST_F(Dump, ReaderCountsWhatItCouldNotImport)
{
    QByteArray dump;
    dump += "\x07Sconosciuta\r\n";
    dump += riga({"1", "a"});
    dump += riga({"2", "b"});
    dump += "\x07MSysFields\r\n";  // the layer's own table is never written through a dump
    dump += riga({"1", "schedap", "x"});
    dump += "\x07LISTE\r\n";        // letter case of the archive's own table does not matter
    // two pieces beyond the last field (one empty) and text after the last chr(8)
    dump += riga({"7", "ROMA", "31/03/2024", "14", "nota", "in pi\xf9", ""});
    dump.insert(dump.size() - 2, "coda");
    dump += riga({"8", "MILANO", "2024-06-30", "tanti", "riga 1 \x01riga 2"});
    dump += riga({"9", "NAPOLI", "", "", "a\nb"});  // a line feed alone stays inside its line
    dump += "\x07schedap\r\n";
    QList<QByteArray> scheda(29);
    scheda[0] = "1";
    scheda[1] = "2";
    scheda[2] = "Verdi";
    scheda[5] = "17/05/1980";
    scheda[28] = "True";
    dump += riga(scheda);
    dump += "\x07locali\r\n\x07materiali\r\n\x07pubblicazioni\r\n\x07testa\r\n";
    const QString file = scrivi("dump.csv", dump);

    ASSERT_TRUE(Globali::importa_testo(file));
    const auto liste = righe(tmp(), QStringLiteral("liste"));
    ASSERT_EQ(liste.size(), 3);
    EXPECT_EQ(liste[0], (QVariantList{"ROMA", QDate(2024, 3, 31), 14, "nota"}));
    EXPECT_EQ(liste[1], (QVariantList{"MILANO", QDate(2024, 6, 30), QVariant(), QStringLiteral("riga 1\r\nriga 2")}));
    EXPECT_EQ(liste[2], (QVariantList{"NAPOLI", QVariant(), QVariant(), QStringLiteral("a\nb")}));
    const auto schede = righe(tmp(), QStringLiteral("schedap"));
    ASSERT_EQ(schede.size(), 1);
    EXPECT_EQ(schede[0][1], QVariant("Verdi"));
    EXPECT_EQ(schede[0][4], QVariant(QDate(1980, 5, 17)));
    EXPECT_EQ(schede[0][27], QVariant(true));

    // The layer's field table is as the model made it.
    EXPECT_EQ(conta(tmp(), QStringLiteral("MSysFields")), conta(percorso("model.mdp"), QStringLiteral("MSysFields")));

    const QString r = Globali::importa_testo_riepilogo;
    EXPECT_TRUE(r.contains(QStringLiteral("\"Sconosciuta\" assente nell'archivio: righe non importate 2"))) << r.toStdString();
    EXPECT_TRUE(r.contains(QStringLiteral("\"MSysFields\" assente nell'archivio: righe non importate 1"))) << r.toStdString();
    // "in più", "coda" and "tanti": three values lost in liste, the first on line 7.
    EXPECT_TRUE(r.contains(QStringLiteral("Tabella \"LISTE\": righe rifiutate 0, valori non accettati 3 (il primo alla riga 7")))
        << r.toStdString();
    EXPECT_FALSE(r.contains(QStringLiteral("Tabella \"schedap\"")));
}

// A dump of many sections, with its last line listing them all or without it, is read: every check of
// the reader (a section met twice, a section the last line lists) costs the same for each line.
TEST_F(Dump, ADumpOfManySectionsIsRead)
{
    constexpr int kSezioni = 20000;
    QByteArray corpo, fine = "\x07MSysFineDump\x08";
    for (const char *t : {"liste", "locali", "materiali", "pubblicazioni", "schedap", "testa"}) {
        corpo += "\x07" + QByteArray(t) + "\r\n";
        fine += QByteArray(t) + "\x08" + "1\x08" + "0\x08";
    }
    for (int i = 0; i < kSezioni; ++i) {
        const QByteArray nome = "T" + QByteArray::number(i);
        corpo += "\x07" + nome + "\r\n" + riga({QByteArray::number(i), "a"});
        fine += nome + "\x08" + "2\x08" + "1\x08";
    }
    for (const bool conFine : {true, false}) {
        SCOPED_TRACE(conFine ? "with its last line" : "old form");
        ASSERT_TRUE(Globali::importa_testo(scrivi("tante.csv", conFine ? corpo + fine + "\r\n" : corpo)));
        const QString &r = Globali::importa_testo_riepilogo;
        EXPECT_TRUE(r.contains(QStringLiteral("Tabella \"T0\" assente nell'archivio: righe non importate 1.")));
        EXPECT_TRUE(r.contains(QStringLiteral("Tabella \"T%1\" assente nell'archivio: righe non importate 1.").arg(kSezioni - 1)));
    }
    // The last section met twice is still found.
    try {
        Globali::importa_testo(scrivi("tante.csv", corpo + "\x07T0\r\n"));
        ADD_FAILURE() << "a section met twice was read";
    } catch (const VbError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("la tabella \"T0\" vi compare due volte, alle righe 7 e %1")
                                                 .arg(6 + 2 * kSezioni + 1)))
            << e.description().toStdString();
    }
}

TEST_F(Dump, ExportRefusesAValueTheFormatCannotCarry)
{
    const QString file = percorso("archivio.csv");
    {
        // chr(8) inside a value would shift the fields of its row.
        const QString archivio = nuovoArchivio();
        db::Database d = db::openDatabase(archivio);
        aggiungiRiga(d, QStringLiteral("schedap"), {{"cognome", "Rossi"}});
        aggiungiRiga(d, QStringLiteral("schedap"), {{"cognome", "Neri"}, {"nome", QStringLiteral("A") + QChar(8) + "B"}});
        d.close();
        try {
            Globali::esporta_testo(archivio, file);
            ADD_FAILURE() << "the export went through";
        } catch (const VbError &e) {
            EXPECT_TRUE(e.description().contains(QStringLiteral("\"schedap\", riga 2 (id 2), il campo \"nome\"")))
                << e.description().toStdString();
        }
        EXPECT_FALSE(QFile::exists(file));
    }
    {
        // A table of the user's whose first field is text: a value beginning with chr(7) would read
        // back as a table line. The file already there stays as it was.
        vb::WriteAnsiLines(file, {QStringLiteral("vecchio")});
        const QString archivio = nuovoArchivio("altro.mdb");
        db::Database d = db::openDatabase(archivio);
        db::TableDef t(QStringLiteral("Appunti"));
        t.appendField(db::createField(QStringLiteral("titolo"), db::dbText, 50));
        d.appendTableDef(t);
        aggiungiRiga(d, QStringLiteral("Appunti"), {{"titolo", QString(QChar(7)) + "x"}});
        d.close();
        try {
            Globali::esporta_testo(archivio, file);
            ADD_FAILURE() << "the export went through";
        } catch (const VbError &e) {
            EXPECT_TRUE(e.description().contains(QStringLiteral("\"Appunti\", riga 1, il campo \"titolo\"")))
                << e.description().toStdString();
        }
        EXPECT_EQ(leggi(file), QByteArray("vecchio\r\n"));
    }
    const QStringList rimasti = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(rimasti, (QStringList{"altro.mdb", "archivio.csv", "archivio.mdb", "model.mdp"}));

    EXPECT_THROW(Globali::esporta_testo(percorso("manca.mdb"), file), VbError);
    EXPECT_EQ(leggi(file), QByteArray("vecchio\r\n"));
    // The archive itself, under another spelling, is never replaced by its dump.
    const QByteArray prima = leggi(percorso("archivio.mdb"));
    EXPECT_THROW(Globali::esporta_testo(percorso("archivio.mdb"), dir.path() + QStringLiteral("/./archivio.mdb")), VbError);
    EXPECT_EQ(leggi(percorso("archivio.mdb")), prima);
}

// Values another program stored in another form than the program writes them: each is written as the
// program reads it (a number in a text field as its text, a date as a day number or day first, a
// Boolean as 1 or "True", bytes, texts in number fields), and a number beyond its field's range stops the
// export with the old file kept.
TEST_F(Dump, ValuesStoredInOtherFormsAreWrittenAsTheyRead)
{
    const auto archivioCon = [&](const char *nome, const QList<QByteArray> &righe) {
        const QString archivio = nuovoArchivio(nome);
        db::Database d = db::openDatabase(archivio);
        db::TableDef t(QStringLiteral("Valori"));
        t.appendField(db::createField(QStringLiteral("t"), db::dbText, 50));
        t.appendField(db::createField(QStringLiteral("m"), db::dbMemo));
        t.appendField(db::createField(QStringLiteral("n"), db::dbLong));
        t.appendField(db::createField(QStringLiteral("i"), db::dbInteger));
        t.appendField(db::createField(QStringLiteral("b"), db::dbBoolean));
        t.appendField(db::createField(QStringLiteral("d"), db::dbDate));
        t.appendField(db::createField(QStringLiteral("r"), db::dbDouble));
        t.appendField(db::createField(QStringLiteral("s"), db::dbSingle));
        d.appendTableDef(t);
        for (const QByteArray &r : righe) {
            const QByteArray sql = "INSERT INTO Valori (t, m, n, i, b, d, r, s) VALUES (" + r + ")";
            EXPECT_EQ(sqlite3_exec(db::NativeAccess::handle(d), sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << r.constData();
        }
        d.close();
        return archivio;
    };
    // The section of Valori in the dump.
    const auto sezione = [&](const QString &archivio) {
        const QString file = percorso("valori.csv");
        Globali::esporta_testo(archivio, file);
        const QByteArray b = leggi(file);
        const qsizetype da = b.indexOf("\x07Valori\r\n");
        const qsizetype a = b.indexOf("\x07", da + 1);
        return da < 0 || a < 0 ? QByteArray() : b.mid(da, a - da);
    };

    const QString ansi = archivioCon(
        "ansi.mdb",
        {"123, 2.5, '42', 7.0, 1, 45000, 3, '1.5'",
         "X'41C3A9', 'a' || char(13) || 'b' || char(1) || 'c', -7.6, NULL, 'True', '15/06/2026', 0.1, NULL",
         "'Niccolò', 'x' || char(13) || char(10) || 'y', NULL, -32768, 0, '2026-02-30', 1e300, 1e-7",
         "'', '', 2147483647, 32767, 0, '2026-06-15 13:45:00', -0.0, 3.0",
         "'€ ’', ' ' || char(1), 'abc', '', 5, '0000-01-01', 'x', 2.5",
         "'Via Roma', 'nota', 0, -1, -1, '2026-06-15', -2, 45000.5",
         "'a' || char(10) || 'b', char(10), '', 'x', 'no', 45000.5, '', ''"});
    QByteArray atteso = "\x07Valori\r\n";
    atteso += riga({"123", "2.5", "42", "7", "-1", "2023-03-15", "3", "1.5"});
    atteso += riga({"A\xe9", "a \x01\x01" "b \x01\x01\x01" "c", "-7.6", "", "-1", "2026-06-15", "0.1", ""});
    atteso += riga({"Niccol\xf2", "x \x01y", "", "-32768", "0", "2026-02-30", "1e+300", "1e-07"});
    atteso += riga({"", "", "2147483647", "32767", "0", "2026-06-15 13:45:00", "0", "3"});
    atteso += riga({"\x80 \x92", "  \x01\x01\x01", "abc", "", "-1", "0000-01-01", "x", "2.5"});
    atteso += riga({"Via Roma", "nota", "0", "-1", "-1", "2026-06-15", "-2", "45000.5"});
    atteso += riga({"a\nb", "\n", "", "x", "0", "2023-03-15 12:00:00", "", ""});
    EXPECT_EQ(sezione(ansi), atteso);

    // Bytes that are not UTF-8 have no Windows-1252 byte: the dump goes in UTF-8, each value as read.
    const QString utf8 = archivioCon("utf8.mdb", {"CAST(X'FF41' AS TEXT), 'Zoë', 1, 2, 0, '2026-01-02', 1.5, 1",
                                                  "'中', 'ab' || char(13) || 'c', NULL, NULL, 1, NULL, NULL, NULL"});
    atteso = "\x07Valori\r\n";
    atteso += riga({"\xef\xbf\xbd" "A", "Zo\xc3\xab", "1", "2", "0", "2026-01-02", "1.5", "1"});
    atteso += riga({"\xe4\xb8\xad", "ab \x01\x01" "c", "", "", "-1", "", "", ""});
    EXPECT_EQ(sezione(utf8), atteso);
    EXPECT_TRUE(leggi(percorso("valori.csv")).startsWith("\xEF\xBB\xBF"));

    // A number beyond its field's range cannot be read: the export stops, the old dump stays.
    const QByteArray prima = leggi(percorso("valori.csv"));
    for (const char *r : {"'x', '', 3000000000, 1, 0, NULL, NULL, NULL", "'x', '', 1, 40000, 0, NULL, NULL, NULL",
                          "'x', '', 1, 1, 0, 1e9, NULL, NULL"}) {
        SCOPED_TRACE(r);
        QFile::remove(percorso("fuori.mdb"));
        const QString fuori = archivioCon("fuori.mdb", {"'a', '', 1, 1, 0, NULL, NULL, NULL", r});
        EXPECT_THROW(Globali::esporta_testo(fuori, percorso("valori.csv")), VbError);
        EXPECT_EQ(leggi(percorso("valori.csv")), prima);
    }
}

// A dump that cannot be written whole is told and never replaces the file there: a folder that is not
// there, and a disk that fills (here a limit on the file's size) in the middle of the dump or at its
// very last bytes.
TEST_F(Dump, ADumpThatCannotBeWrittenWholeIsToldAndKeepsTheOldFile)
{
    const QString archivio = nuovoArchivio();
    {
        db::Database d = db::openDatabase(archivio);
        db::NativeAccess::beginTrans(d);
        for (int i = 0; i < 250; ++i)
            aggiungiRiga(d, QStringLiteral("schedap"), {{"cognome", QStringLiteral("Rossi %1").arg(i)},
                                                        {"osservazioni", QString(10000, QChar(u'a' + i % 26))}});
        db::NativeAccess::commitTrans(d);
        d.close();
    }
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);
    const QByteArray intero = leggi(file);
    ASSERT_GT(intero.size(), 2 << 20);
    const QByteArray vecchio = "vecchio\r\n";
    testutil::writeFile(file, vecchio);

    EXPECT_THROW(Globali::esporta_testo(archivio, percorso("manca/archivio.csv")), VbError);
    EXPECT_FALSE(QFileInfo::exists(percorso("manca")));

    const auto scrittoFinoA = [&](rlim_t limite) {
        struct rlimit prima {};
        ::getrlimit(RLIMIT_FSIZE, &prima);
        struct rlimit ora = prima;
        ora.rlim_cur = limite;
        const auto segnale = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &ora), 0);
        try {
            Globali::esporta_testo(archivio, file);
            ADD_FAILURE() << "the export went through";
        } catch (const VbError &e) {
            EXPECT_TRUE(e.description().contains(file)) << e.description().toStdString();
        }
        ::setrlimit(RLIMIT_FSIZE, &prima);
        std::signal(SIGXFSZ, segnale);
        EXPECT_EQ(leggi(file), vecchio);
        EXPECT_FALSE(QFileInfo::exists(vb::SwapFile::workPathFor(file)));
    };
    {
        SCOPED_TRACE("in the middle");
        scrittoFinoA(rlim_t(intero.size() / 2));
    }
    {
        SCOPED_TRACE("at the last bytes");
        scrittoFinoA(rlim_t(intero.size() - 10));
    }
    Globali::esporta_testo(archivio, file);
    EXPECT_EQ(leggi(file), intero);
}

TEST_F(Dump, ProgressStepWrapsTheBarAndCountsInTheLabel)
{
    Progresso &p = Progresso::instance();
    EXPECT_EQ(p.Label1->text(), QStringLiteral("Convert"));
    Globali::avanza_progresso();
    EXPECT_EQ(p.Vai->value(), 1);
    EXPECT_EQ(p.Label1->text(), QStringLiteral("1 - Progress"));
    p.Vai->setValue(p.Vai->maximum());
    p.Label1->setText(QStringLiteral("100 - Progress"));
    Globali::avanza_progresso();
    EXPECT_EQ(p.Vai->value(), 1);
    EXPECT_EQ(p.Label1->text(), QStringLiteral("101 - Progress"));
}

TEST_F(Dump, TheProgressWindowRepaintsAtMostEvery50Milliseconds)
{
    const QString archivio = nuovoArchivio();
    {
        db::Database d = db::openDatabase(archivio);
        db::NativeAccess::beginTrans(d);
        for (int i = 0; i < 3000; ++i)
            d.execute(QStringLiteral("insert into liste (consiglio, numero) values (\"ROMA\", %1)").arg(i));
        db::NativeAccess::commitTrans(d);
        d.close();
    }
    Progresso &p = Progresso::instance();
    p.Show();
    // The moments at which the label was painted: paints within 10 ms of the first of a moment are
    // one repaint.
    QElapsedTimer orologio;
    struct Conta : QObject {
        QElapsedTimer *orologio = nullptr;
        int momenti = 0;
        qint64 inizio = -1000;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && orologio->isValid()) {
                const qint64 ora = orologio->elapsed();
                if (ora - inizio > 10) {
                    ++momenti;
                    inizio = ora;
                }
            }
            return false;
        }
    } conta;
    conta.orologio = &orologio;
    p.Label1->installEventFilter(&conta);
    orologio.start();
    Globali::esporta_testo(archivio, percorso("archivio.csv"));
    const qint64 ms = orologio.elapsed();
    p.Label1->removeEventFilter(&conta);
    EXPECT_EQ(p.Label1->text(), QStringLiteral("3000 - Progress"));
    EXPECT_GE(conta.momenti, 1);
    EXPECT_LE(conta.momenti, ms / 50 + 1) << ms << " ms";
}

// The dump is written beside the file it replaces, into a work file as private as that file from its
// first byte: the cards dumped over a 0600 file are never readable by others on their way.
TEST_F(Dump, TheDumpIsAsPrivateAsTheFileItReplacesWhileItIsWritten)
{
    const QString archivio = archivioPiccolo();
    const QString csv = scrivi("d.csv", "vecchio");
    const auto privato = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto chi = QFileDevice::Permissions(0x7077);  // owner, group, others
    ASSERT_TRUE(QFile::setPermissions(csv, privato));
    const QString lavoro = vb::SwapFile::workPathFor(csv);
    // The first step of the progress window shows itself at once: the work file is being written then.
    Progresso::unload();
    Progresso &p = Progresso::instance();
    std::optional<QFileDevice::Permissions> visto;
    QObject::connect(p.Vai, &QProgressBar::valueChanged, &p, [&] {
        if (!visto && QFile::exists(lavoro))
            visto = QFile::permissions(lavoro) & chi;
    });
    Globali::esporta_testo(archivio, csv);
    ASSERT_TRUE(visto.has_value());
    EXPECT_EQ(*visto, privato);
    EXPECT_EQ(QFile::permissions(csv) & chi, privato);
    EXPECT_FALSE(QFile::exists(lavoro));
}

TEST_F(Dump, ATableNamedWithBracketsAndQuotesIsWrittenLikeAnyOther)
{
    const QString archivio = nuovoArchivio();
    const QString nome = QStringLiteral("Note [a]] \"b\"");
    {
        db::Database d = db::openDatabase(archivio);
        db::TableDef t(nome);
        t.appendField(db::createField(QStringLiteral("testo"), db::dbText, 50));
        d.appendTableDef(t);
        aggiungiRiga(d, db::tableSource(nome), {{"testo", "dentro"}});
        d.close();
    }
    const QString file = percorso("archivio.csv");
    Globali::esporta_testo(archivio, file);
    const QByteArray scritto = leggi(file);
    EXPECT_TRUE(scritto.contains("\x07" "Note [a]] \"b\"\r\n" + riga({"dentro"}))) << scritto.toStdString();
    EXPECT_TRUE(scritto.contains("\x07testa\r\n"));  // the tables after it are written too
}

// What the last line and the reader could not tell apart is refused at the export, the old file kept: a
// table whose name holds a line break, and a first field (of a table without a counter) that begins with
// a line feed, which would read back as an empty line.
TEST_F(Dump, ExportRefusesATableNameWithALineBreakAndAFirstFieldBeginningWithALineFeed)
{
    const QString file = percorso("archivio.csv");
    vb::WriteAnsiLines(file, {QStringLiteral("vecchio")});
    struct Caso {
        const char *nome;
        QString tabella;
        QString valore;
        QString messaggio;
    };
    const Caso casi[] = {
        {"name", QStringLiteral("Note\nsparse"), QStringLiteral("x"), QStringLiteral("il nome della tabella \"Note\nsparse\"")},
        {"first field", QStringLiteral("Appunti"), QStringLiteral("\nx"),
         QStringLiteral("\"Appunti\", riga 1, il campo \"titolo\" comincia con un a capo")},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        const QString archivio = nuovoArchivio("altro.mdb");
        db::Database d = db::openDatabase(archivio);
        db::TableDef t(c.tabella);
        t.appendField(db::createField(QStringLiteral("titolo"), db::dbText, 50));
        d.appendTableDef(t);
        aggiungiRiga(d, db::tableSource(c.tabella), {{"titolo", c.valore}});
        d.close();
        try {
            Globali::esporta_testo(archivio, file);
            ADD_FAILURE() << "the export went through";
        } catch (const VbError &e) {
            EXPECT_TRUE(e.description().contains(c.messaggio)) << e.description().toStdString();
        }
        EXPECT_EQ(leggi(file), QByteArray("vecchio\r\n"));
    }
}
