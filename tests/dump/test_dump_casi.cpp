// The dumps that come back from elsewhere, read through "Aggiungi da altro Archivio" as the user reads
// them: one table of line-end styles x cut points x encodings of a dump the program wrote, then the files
// that only look like one (empty, saved again by a spreadsheet, edited, lacking a table).
#include "tests/shell/fixture.h"

#include <QApplication>
#include <QStringEncoder>

#include <csignal>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exchange/ConvertiEX_MD.h"
#include "exchange/LogFR.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/native.h"
#include "platform/forms/filedialog.h"
#include "platform/runtime/ansi.h"
#include "platform/runtime/swapfile.h"
#include "platform/xlsx/xlsx.h"
#include "shell/Progresso.h"

using namespace Globali;

namespace {

using testutil::aggiungiRiga;
using testutil::conta;
using testutil::righe;

const char *const kTabelle[] = {"schedap", "locali", "materiali", "pubblicazioni", "testa", "liste"};
// The question about the tables an old dump has no section for.
const QString kDomanda = QStringLiteral("Può essere incompleto (una copia interrotta) oppure venire da un archivio "
                                        "che non le ha.");

struct DumpDaFuori : ShellFixture {
    QString sorgente;  // the archive the dump was written from
    QString archivio;  // the open archive the dumps are added to
    int finestre = 0;  // import windows shown

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ShellFixture::SetUp());
        for (const char *f : {"model.mdp", "lingua/italiano.mdb"})
            ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QString::fromLatin1(f)));
        PercorsoDB.clear();
        FileImporta.clear();
        importa_testo_riepilogo.clear();
        Main::instance().Show();

        // Notes with line feeds inside, one at the end of a value and one at the start of the first
        // name, letters beyond ASCII in every card, and a history whose quarters come last.
        sorgente = copia(QStringLiteral("sorgente.mdb"));
        db::Database d = db::openDatabase(sorgente);
        aggiungiRiga(d, QStringLiteral("schedap"),
                     {{"cognome", QStringLiteral("Perché")}, {"osservazioni", QStringLiteral("riga 1\nriga 2\n")},
                      {"consiglio", "1-ROMA"}, {"datan", QDate(1980, 5, 17)}});
        aggiungiRiga(d, QStringLiteral("schedap"),
                     {{"cognome", QStringLiteral("Forlì")}, {"nome", QStringLiteral("\nAnna")}, {"paese", 7}});
        aggiungiRiga(d, QStringLiteral("schedap"), {{"cognome", QStringLiteral("Müller €")}, {"doppio", true}});
        aggiungiRiga(d, QStringLiteral("liste"), {{"consiglio", "ROMA"}, {"data", QDate(2024, 3, 31)}, {"numero", 14}});
        aggiungiRiga(d, QStringLiteral("testa"), {{"consiglio", "ROMA"}, {"responsabile", QStringLiteral("Niccolò")}});
        aggiungiRiga(d, QStringLiteral("testa"), {{"consiglio", "MILANO"}});
        d.close();

        archivio = copia(QStringLiteral("arch.mdb"));
        vb::FileDialogScript::push(archivio);
        Main::instance().m_t11->trigger();
        ASSERT_EQ(PercorsoDB, archivio);
    }

    void TearDown() override
    {
        LogFR::unload();
        Progresso::unload();
        Lista::unload();
        ShellFixture::TearDown();
        PercorsoDB.clear();
        FileImporta.clear();
    }

    QString copia(const QString &nome) const
    {
        vb::FileCopy(file(QStringLiteral("model.mdp")), file(nome));
        return file(nome);
    }

    // The program's dump of an archive of the given cards ("Cognome X", "Via X 1"), without its closing
    // line: as the old program writes it.
    QByteArray dumpVecchioDi(std::initializer_list<const char *> schede)
    {
        const QString quattro = copia(QStringLiteral("quattro.mdb"));
        db::Database d = db::openDatabase(quattro);
        for (const char *c : schede)
            aggiungiRiga(d, QStringLiteral("schedap"),
                         {{"cognome", QStringLiteral("Cognome %1").arg(QLatin1String(c))},
                          {"indirizzo", QStringLiteral("Via %1 1").arg(QLatin1String(c))}, {"cap", "00100"}});
        d.close();
        esporta_testo(quattro, file(QStringLiteral("quattro.csv")));
        Progresso::unload();
        const QByteArray dump = leggi(QStringLiteral("quattro.csv"));
        return dump.left(dump.indexOf("\x07MSysFineDump"));
    }

    // The dump the program writes of the source, as text.
    QString dumpDelProgramma()
    {
        const QString f = file(QStringLiteral("sorgente.csv"));
        esporta_testo(sorgente, f);
        Progresso::unload();
        return vb::FromAnsi(leggi(QStringLiteral("sorgente.csv")));
    }

    // Adds the file through the menu, pressing the import window's start button; answers the messages.
    QStringList aggiungi(const QByteArray &contenuto)
    {
        vb::MsgBoxScript::reset();
        vb::ModalScript::reset();
        importa_testo_riepilogo.clear();
        scrivi(QStringLiteral("prova.csv"), contenuto);
        vb::ModalScript::push([this](QWidget &w) {
            auto *f = qobject_cast<LogFR *>(&w);
            ASSERT_NE(f, nullptr);
            ++finestre;
            f->Command1->click();
        });
        vb::FileDialogScript::push(file(QStringLiteral("prova.csv")));
        Main::instance().m_t14->trigger();
        EXPECT_FALSE(Progresso::isLoaded());
        return testutil::messaggiConTitolo();
    }
};

QString fineRigheLf(QString t)
{
    return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Every other line end of the file (a line feed inside a value stays as it is) made a line feed alone.
QString fineRigheMiste(const QString &t)
{
    QString out;
    bool alterna = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') {
            alterna = !alterna;
            if (alterna)
                continue;
        }
        out += t[i];
    }
    return out;
}

QByteArray codifica(const QString &t, const QString &come)
{
    if (come == QLatin1String("Windows-1252"))
        return vb::ToAnsi(t);
    if (come == QLatin1String("UTF-8"))
        return t.toUtf8();
    if (come == QLatin1String("UTF-8 BOM"))
        return "\xEF\xBB\xBF" + t.toUtf8();
    QStringEncoder utf16(come == QLatin1String("UTF-16LE BOM") ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
    const QByteArray bom = come == QLatin1String("UTF-16LE BOM") ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    return bom + QByteArray(utf16(t));
}

}  // namespace

// Whatever happened to the program's dump on the way, it is read as the program wrote it, or refused
// whole with the reason, or (cut right inside its last table) read with the rows of each table told.
TEST_F(DumpDaFuori, LineEndStylesCutPointsAndEncodings)
{
    const QString scritto = dumpDelProgramma();
    ASSERT_TRUE(scritto.contains(QStringLiteral("riga 1\nriga 2\n\x08")));
    const qsizetype ultimaTabella = scritto.indexOf(QStringLiteral("\x07testa"));
    ASSERT_GT(ultimaTabella, 0);

    struct Stile {
        const char *nome;
        QString testo;
    };
    const Stile stili[] = {
        {"CR LF", scritto},
        {"LF", fineRigheLf(scritto)},
        {"unix2dos of LF", fineRigheLf(scritto).replace(QStringLiteral("\n"), QStringLiteral("\r\n"))},
        {"mixed", fineRigheMiste(scritto)},
    };
    const char *const codifiche[] = {"Windows-1252", "UTF-8", "UTF-8 BOM", "UTF-16LE BOM", "UTF-16BE BOM"};

    int schede = 0;
    int interi = 0, troncatiLetti = 0, rifiutati = 0;
    for (const Stile &stile : stili) {
        const QString &t = stile.testo;
        const qsizetype inizioUltima = t.indexOf(QStringLiteral("\x07testa"));
        const qsizetype inizioFine = t.indexOf(QStringLiteral("\x07MSysFineDump"));
        // Cut points: after every line end (those inside values too), inside a row, inside the last
        // line, and the whole file.
        QList<qsizetype> tagli;
        for (qsizetype i = 0; i < t.size(); ++i)
            if (t[i] == u'\n' || (t[i] == u'\r' && (i + 1 == t.size() || t[i + 1] != u'\n')))
                tagli << i + 1;
        tagli << t.indexOf(QStringLiteral("Forl")) + 2 << inizioFine + 20;
        for (const char *come : codifiche) {
            for (const qsizetype taglio : tagli) {
                const QString caso = QStringLiteral("%1, %2, cut at %3 of %4").arg(stile.nome, come).arg(taglio).arg(t.size());
                SCOPED_TRACE(caso.toStdString());
                const int finestrePrima = finestre;
                const QStringList m = aggiungi(codifica(t.left(taglio), QString::fromLatin1(come)));
                const bool intero = taglio == t.size();
                const bool fineDiUnaRiga = t[taglio - 1] == u'\n' || t[taglio - 1] == u'\r';
                if (!intero && (taglio <= inizioUltima || !fineDiUnaRiga || taglio > inizioFine)) {
                    // Refused whole, or (cut at a line end between rows, with tables after it missing)
                    // the question whose default answer reads nothing: nothing added, the import
                    // window never shown.
                    ASSERT_EQ(m.size(), 1);
                    const bool domanda = fineDiUnaRiga && taglio <= inizioUltima && m[0].contains(kDomanda);
                    EXPECT_TRUE(m[0].contains(QStringLiteral("è incompleto")) || domanda) << m[0].toStdString();
                    EXPECT_EQ(finestre, finestrePrima);
                    EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), schede);
                    EXPECT_TRUE(FileImporta.isEmpty());
                    ++rifiutati;
                    continue;
                }
                // Read and added: every card, every value as written.
                ASSERT_EQ(finestre, finestrePrima + 1) << m.join('\n').toStdString();
                schede += 3;
                EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), schede);
                const QString tmp = file(QStringLiteral("tmp.mdb"));
                for (const char *tabella : kTabelle) {
                    const QString sql = QStringLiteral("select * from %1 order by id").arg(QString::fromLatin1(tabella));
                    const auto attese = righe(sorgente, sql);
                    const auto lette = righe(tmp, sql);
                    if (intero || QLatin1String(tabella) != QLatin1String("testa"))
                        EXPECT_EQ(lette, attese) << tabella;
                    else
                        EXPECT_EQ(lette, attese.mid(0, lette.size())) << tabella;
                }
                if (intero) {
                    EXPECT_TRUE(m.isEmpty()) << m.join('\n').toStdString();
                    ++interi;
                } else {
                    ++troncatiLetti;
                    // Cut after a row of the last table: read as a dump without its last line, and the
                    // user is told how many rows of each table came in.
                    ASSERT_EQ(m.size(), 1);
                    const qint64 teste = conta(tmp, QStringLiteral("testa"));
                    EXPECT_TRUE(m[0].contains(QStringLiteral("Righe lette per tabella: liste 1, locali 0, materiali 0, "
                                                             "pubblicazioni 0, schedap 3, testa %1.")
                                                  .arg(teste)))
                        << m[0].toStdString();
                }
            }
        }
    }
    // Every style and encoding came whole, cut inside its last table (after the table line and after
    // each of its two rows) and cut elsewhere.
    EXPECT_EQ(interi, 4 * 5);
    EXPECT_EQ(troncatiLetti, 4 * 5 * 3);
    EXPECT_GT(rifiutati, 4 * 5 * 10);
    // The history came once: its councils were followed already at every later addition.
    EXPECT_EQ(conta(archivio, QStringLiteral("testa")), 2);
    EXPECT_EQ(conta(archivio, QStringLiteral("liste")), 1);
}

// Files that are not whole dumps of the program: each gets its own message and adds nothing.
TEST_F(DumpDaFuori, FilesThatAreNotWholeDumpsOfTheProgram)
{
    const QString scritto = dumpDelProgramma();
    const QByteArray ansi = vb::ToAnsi(scritto);
    // The old program's dump: no last line; every table there.
    const QByteArray vecchio = ansi.left(ansi.indexOf("\x07MSysFineDump"));

    QByteArray senzaRiga = ansi;  // a card taken out by hand
    const qsizetype forli = senzaRiga.lastIndexOf("\r\n", senzaRiga.indexOf("Forl")) + 2;
    ASSERT_GT(forli, 2);
    senzaRiga.remove(forli, senzaRiga.indexOf("\r\n", senzaRiga.indexOf("Anna", forli)) + 2 - forli);
    ASSERT_FALSE(senzaRiga.contains("Anna"));

    QByteArray senzaTabella = vecchio;  // the old program's dump without its premises
    senzaTabella.replace("\x07locali\r\n", "");

    // Saved again by a spreadsheet: separators after the table's name, every row quoted.
    QByteArray foglio;
    for (const QByteArray &r : ansi.split('\n')) {
        if (r.isEmpty())
            continue;
        const QByteArray riga = r.endsWith('\r') ? r.chopped(1) : r;
        foglio += (riga.startsWith('\x07') ? riga : '"' + riga + '"') + ",,\r\n";
    }

    // Two copies of the cards' section before the last line, which lists it once.
    QByteArray dueVolte = ansi;
    {
        const qsizetype inizio = ansi.indexOf("\x07schedap\r\n");
        const qsizetype fine = ansi.indexOf('\x07', inizio + 1);
        ASSERT_GE(inizio, 0);
        dueVolte.insert(ansi.indexOf("\x07MSysFineDump"), ansi.mid(inizio, fine - inizio));
    }

    // The dump the program writes of an archive that has no history table.
    const QString senzaTesta = copia(QStringLiteral("senzatesta.mdb"));
    {
        db::Database d = db::openDatabase(senzaTesta);
        ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), "DROP TABLE testa", nullptr, nullptr, nullptr), SQLITE_OK);
        aggiungiRiga(d, QStringLiteral("schedap"), {{"cognome", QStringLiteral("Senza storia")}});
        d.close();
        esporta_testo(senzaTesta, file(QStringLiteral("senzatesta.csv")));
        Progresso::unload();
    }
    const QByteArray dumpSenzaTesta = leggi(QStringLiteral("senzatesta.csv"));
    ASSERT_FALSE(dumpSenzaTesta.contains("\x07testa"));

    struct Caso {
        const char *nome;
        QByteArray contenuto;
        QString messaggio;  // contained in the one message; empty: added without a message
        int schede = 0;     // the cards it adds
    };
    const QString compatibile = QStringLiteral("File non Compatibile!") + file(QStringLiteral("prova.csv"));
    const Caso casi[] = {
        {"empty file", QByteArray(), compatibile},
        {"a byte-order mark alone", "\xEF\xBB\xBF", compatibile},
        {"a card taken out", senzaRiga, QStringLiteral("la tabella \"schedap\" ha 2 righe, e l'ultima riga del file ne indica 3")},
        {"a table left out, last line there", QByteArray(ansi).replace("\x07locali\r\n", ""), QStringLiteral("mancano le tabelle \"locali\"")},
        // The old form cannot tell a cut copy from an archive without the table: the question, whose
        // default answer reads nothing.
        {"a table left out, old form", senzaTabella, QStringLiteral("non contiene le tabelle \"locali\". ") + kDomanda},
        {"saved again by a spreadsheet", foglio, QStringLiteral("non è un dump nella forma di questo programma")},
        {"two dumps joined", ansi + ansi, QStringLiteral("il file continua")},
        {"UTF-8 mark before Windows-1252", "\xEF\xBB\xBF" + ansi, QStringLiteral("dichiara la codifica UTF-8")},
        {"UTF-16 cut inside a character", codifica(scritto, QStringLiteral("UTF-16LE BOM")).chopped(1),
         QStringLiteral("è incompleto")},
        {"the old program's dump", vecchio, QStringLiteral("Righe lette per tabella: liste 1, locali 0, materiali 0, "
                                                           "pubblicazioni 0, schedap 3, testa 2."), 3},
        {"a section twice before the last line", dueVolte,
         QStringLiteral("la tabella \"schedap\" vi compare due volte")},
        {"a section twice, old form", dueVolte.left(dueVolte.indexOf("\x07MSysFineDump")),
         QStringLiteral("la tabella \"schedap\" vi compare due volte")},
        // The dump lists just the tables of its archive: the history it lacks is no part of it.
        {"the dump of an archive without a history", dumpSenzaTesta, QString(), 1},
        {"empty lines after the last line", ansi + "\r\n\r\n\n", QString(), 3},
    };
    int schede = 0;
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        const int prima = finestre;
        const QStringList m = aggiungi(c.contenuto);
        if (c.messaggio.isEmpty()) {
            EXPECT_TRUE(m.isEmpty()) << m.join('\n').toStdString();
        } else {
            EXPECT_EQ(m.size(), 1);
            EXPECT_TRUE(m.size() == 1 && m[0].contains(c.messaggio)) << m.join('\n').toStdString();
        }
        EXPECT_EQ(finestre, prima + (c.schede > 0));
        schede += c.schede;
        EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), schede);
    }
}

// A dump whose lines end in CR CR LF, as a tool that puts a CR before every LF makes of the program's
// CR LF, comes back with every value as written: a line feed inside a value, which became CR LF, is
// the line feed it was.
TEST_F(DumpDaFuori, CrCrLfLineEndsReadAsWritten)
{
    const QString scritto = dumpDelProgramma();
    const QStringList m = aggiungi(vb::ToAnsi(QString(scritto).replace(QStringLiteral("\n"), QStringLiteral("\r\n"))));
    EXPECT_TRUE(m.isEmpty()) << m.join('\n').toStdString();
    ASSERT_EQ(finestre, 1);
    for (const char *tabella : kTabelle) {
        const QString sql = QStringLiteral("select * from %1 order by id").arg(QString::fromLatin1(tabella));
        EXPECT_EQ(righe(file(QStringLiteral("tmp.mdb")), sql), righe(sorgente, sql)) << tabella;
    }
}

// The old program's dump (no last line) whose cards hold a chr(8) inside an address: each line stays a
// card, stored as the old program stored it, and the summary names the lines; the other cards are
// stored as written. The cards' table anywhere in the file, the last place included.
TEST_F(DumpDaFuori, AChr8InsideAValueNeverJoinsTwoCards)
{
    QByteArray vecchio = dumpVecchioDi({"A", "B", "C", "D"});
    const int campi = db::openDatabase(archivio, true).tableDef(QStringLiteral("schedap")).fieldCount();
    vecchio.replace("Via B 1", "Via B\x08 1").replace("Via D 1", "Via D\x08 1");
    // the cards' section moved to the end of the file
    QByteArray ultima = vecchio;
    {
        const qsizetype inizio = ultima.indexOf("\x07schedap\r\n");
        const qsizetype fine = ultima.indexOf('\x07', inizio + 1);
        ASSERT_GT(fine, inizio);
        const QByteArray sezione = ultima.mid(inizio, fine - inizio);
        ultima.remove(inizio, fine - inizio);
        ultima += sezione;
    }
    const auto rigaDi = [](const QByteArray &b, const char *testo) { return b.left(b.indexOf(testo)).count('\n') + 1; };
    int schede = 0;
    for (const QByteArray &contenuto : {vecchio, ultima}) {
        SCOPED_TRACE(contenuto.endsWith("\x08\r\n") ? "cards last" : "cards in their place");
        const int prima = finestre;
        const QStringList m = aggiungi(contenuto);
        ASSERT_EQ(m.size(), 1);
        EXPECT_TRUE(m[0].contains(QStringLiteral("Tabella \"schedap\": righe con più campi delle altre (%1)").arg(campi)))
            << m[0].toStdString();
        EXPECT_TRUE(m[0].contains(QStringLiteral("riga %1 (%2 campi), riga %3 (%2 campi).")
                                      .arg(rigaDi(contenuto, "Via B\x08"))
                                      .arg(campi + 1)
                                      .arg(rigaDi(contenuto, "Via D\x08"))))
            << m[0].toStdString();
        EXPECT_TRUE(m[0].contains(QStringLiteral("schedap 4"))) << m[0].toStdString();
        EXPECT_FALSE(m[0].contains(QStringLiteral("troncata"))) << m[0].toStdString();
        EXPECT_EQ(finestre, prima + 1);
        schede += 4;
        EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), schede);
        // The cards without chr(8) as written; those with it keep their name and the first part of the
        // address, the rest moved one field on as the old program read them.
        const auto lette = righe(file(QStringLiteral("tmp.mdb")),
                                 QStringLiteral("select id, cognome, indirizzo, cap from schedap order by cognome"));
        ASSERT_EQ(lette.size(), 4);
        EXPECT_EQ(lette[0], (QVariantList{"Cognome A", "Via A 1", "00100"}));
        EXPECT_EQ(lette[1].mid(0, 2), (QVariantList{"Cognome B", "Via B"}));
        EXPECT_EQ(lette[2], (QVariantList{"Cognome C", "Via C 1", "00100"}));
        EXPECT_EQ(lette[3].mid(0, 2), (QVariantList{"Cognome D", "Via D"}));
    }
}

// When every card of the section holds chr(8) in a value, or the section has one card only, nothing
// tells the rows' own length but the table's: each card is still a row of its own, and the summary names
// every such card with its line and fields.
TEST_F(DumpDaFuori, CardsThatAllHoldAChr8AreEachNamedWithTheirLine)
{
    QByteArray vecchio = dumpVecchioDi({"A", "B", "C"});
    const int campi = db::openDatabase(archivio, true).tableDef(QStringLiteral("schedap")).fieldCount();
    QByteArray tutte = vecchio;
    tutte.replace("Via A 1", "Via A\x08 1").replace("Via B 1", "Via B\x08 1").replace("Via C 1", "Via C\x08 1");
    // the section of the cards holding only its first card, with chr(8)
    QByteArray una = tutte;
    {
        const qsizetype inizio = una.indexOf("\x07schedap\r\n") + 10;
        const qsizetype seconda = una.indexOf("\r\n", inizio) + 2;
        const qsizetype fine = una.indexOf('\x07', inizio);
        ASSERT_GT(fine, seconda);
        una.remove(seconda, fine - seconda);
    }
    const auto rigaDi = [](const QByteArray &b, const char *testo) { return b.left(b.indexOf(testo)).count('\n') + 1; };
    int schede = 0;
    for (const auto &[contenuto, nomi] : {std::pair{tutte, QStringList{"A", "B", "C"}}, std::pair{una, QStringList{"A"}}}) {
        SCOPED_TRACE(nomi.size());
        const QStringList m = aggiungi(contenuto);
        ASSERT_EQ(m.size(), 1);
        QStringList attese;
        for (const QString &n : nomi)
            attese << QStringLiteral("riga %1 (%2 campi)")
                         .arg(rigaDi(contenuto, QStringLiteral("Via %1\x08").arg(n).toLatin1().constData()))
                         .arg(campi + 1);
        EXPECT_TRUE(m[0].contains(QStringLiteral("Tabella \"schedap\": righe con più campi delle altre (%1)").arg(campi)))
            << m[0].toStdString();
        EXPECT_TRUE(m[0].contains(QStringLiteral("controllarle: %1.").arg(attese.join(QStringLiteral(", ")))))
            << m[0].toStdString();
        schede += int(nomi.size());
        EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), schede);
        const auto lette = righe(file(QStringLiteral("tmp.mdb")), QStringLiteral("select id, cognome, indirizzo from schedap order by cognome"));
        ASSERT_EQ(lette.size(), nomi.size());
        for (int i = 0; i < nomi.size(); ++i)
            EXPECT_EQ(lette[i], (QVariantList{QStringLiteral("Cognome ") + nomi[i], QStringLiteral("Via ") + nomi[i]}));
    }
}

// The old program's dump (no last line) without sections for some tables: from an archive without
// them, or a copy cut short at a line end? The user is asked, No being the default. Yes reads what the
// file holds and names the tables left out; No reads nothing. A last line cut in the middle is refused
// without a question.
TEST_F(DumpDaFuori, AnOldDumpWithoutSomeTablesAsksWhetherToReadIt)
{
    const QByteArray ansi = vb::ToAnsi(dumpDelProgramma());
    QByteArray senza = ansi.left(ansi.indexOf("\x07MSysFineDump"));
    senza.replace("\x07locali\r\n", "").replace("\x07materiali\r\n", "");

    // No, the default: nothing read, nothing else said.
    QStringList m = aggiungi(senza);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const vb::MsgBoxRecord domanda = vb::MsgBoxScript::log().at(0);
    EXPECT_TRUE(domanda.prompt.contains(QStringLiteral("non contiene le tabelle \"locali\", \"materiali\". ") + kDomanda))
        << domanda.prompt.toStdString();
    EXPECT_EQ(domanda.buttons & 7, int(vb::vbYesNo));
    EXPECT_EQ(domanda.buttons & vb::vbDefaultButton2, int(vb::vbDefaultButton2));
    EXPECT_EQ(domanda.answer, int(vb::vbNo));
    EXPECT_EQ(finestre, 0);
    EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), 0);
    EXPECT_EQ(conta(file(QStringLiteral("tmp.mdb")), QStringLiteral("schedap")), 0);

    // Yes: the rows the file holds, and the tables it lacks named.
    vb::MsgBoxScript::reset();
    importa_testo_riepilogo.clear();
    scrivi(QStringLiteral("prova.csv"), senza);
    vb::MsgBoxScript::push(vb::vbYes);
    vb::ModalScript::push([this](QWidget &w) {
        ++finestre;
        qobject_cast<LogFR *>(&w)->Command1->click();
    });
    vb::FileDialogScript::push(file(QStringLiteral("prova.csv")));
    Main::instance().m_t14->trigger();
    m = testutil::messaggiConTitolo();
    ASSERT_EQ(m.size(), 2) << m.join('\n').toStdString();
    EXPECT_TRUE(m[1].contains(QStringLiteral("Il file non ha le tabelle \"locali\", \"materiali\": non sono state lette.")))
        << m[1].toStdString();
    EXPECT_EQ(finestre, 1);
    EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), 3);

    // The same file with its last line cut in the middle: refused, no question.
    m = aggiungi(senza.chopped(4));
    ASSERT_EQ(m.size(), 1);
    EXPECT_TRUE(m[0].contains(QStringLiteral("è incompleto"))) << m[0].toStdString();
    EXPECT_EQ(finestre, 1);
    EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), 3);
}

// A read killed half-way leaves tmp.mdb as the last read made it, never a file half filled: the dump's
// rows go into a copy of the model beside it, which is swapped in whole. The copy is noted like every
// replacement, so the next start removes it with its lock.
TEST_F(DumpDaFuori, AReadKilledHalfWayLeavesTheLastTmpMdbAndItsWorkGoesAtTheNextStart)
{
    const QString tmp = file(QStringLiteral("tmp.mdb"));
    scrivi(QStringLiteral("prima.csv"), dumpVecchioDi({"A"}));
    ASSERT_TRUE(importa_testo(file(QStringLiteral("prima.csv"))));
    Progresso::unload();
    ASSERT_EQ(conta(tmp, QStringLiteral("schedap")), 1);
    const QByteArray prima = leggi(QStringLiteral("tmp.mdb"));

    // A dump without two tables: the question comes once every row went in; the read is killed there.
    QByteArray senza = dumpVecchioDi({"B", "C"});
    senza.replace("\x07locali\r\n", "").replace("\x07materiali\r\n", "");
    scrivi(QStringLiteral("prova.csv"), senza);
    const pid_t figlio = ::fork();
    ASSERT_GE(figlio, 0);
    if (figlio == 0) {
        try {
            importa_testo(file(QStringLiteral("prova.csv")), [](const QStringList &) {
                ::raise(SIGKILL);
                return false;
            });
        } catch (...) {
        }
        ::_exit(3);
    }
    int stato = 0;
    ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
    ASSERT_TRUE(WIFSIGNALED(stato));
    const QString lavoro = vb::SwapFile::workPathFor(tmp);
    EXPECT_TRUE(QFile::exists(lavoro));
    EXPECT_TRUE(QFile::exists(lavoro + QStringLiteral("-lock")));
    EXPECT_EQ(leggi(QStringLiteral("tmp.mdb")), prima);

    vb::SwapFile::removeRememberedLeftovers();  // the next start
    EXPECT_EQ(QDir(programma.path()).entryList({QStringLiteral(".tmp*"), QStringLiteral("tmp*")}, QDir::Files | QDir::Hidden),
              QStringList{"tmp.mdb"});
    EXPECT_EQ(leggi(QStringLiteral("tmp.mdb")), prima);
    EXPECT_EQ(conta(tmp, QStringLiteral("schedap")), 1);
}

// With a settings store that cannot be written the read goes on unnoted. Killed half-way, it leaves its
// work file and lock, which the next start removes all the same, by tmp.mdb's fixed name in the program
// folder; the read of another copy of the program, still filling its work file (held at the question)
// while this copy starts, keeps it and ends as ever.
TEST_F(DumpDaFuori, WithoutANoteTheNextStartRemovesAKilledReadsWorkButNotALiveOnes)
{
    const QString lavoro = vb::SwapFile::workPathFor(file(QStringLiteral("tmp.mdb")));
    const auto nomi = [this] {
        return QDir(programma.path()).entryList({QStringLiteral(".tmp*"), QStringLiteral("tmp*")}, QDir::Files | QDir::Hidden);
    };
    // A store whose folder is a file cannot be written, by the administrator either.
    const QString nonCartella = profilo.filePath(QStringLiteral("cartella"));
    testutil::writeFile(nonCartella, "un file, non una cartella");
    vb::setSettingsFile(nonCartella + QStringLiteral("/settings.ini"));
    QByteArray senza = dumpVecchioDi({"B", "C"});
    senza.replace("\x07locali\r\n", "").replace("\x07materiali\r\n", "");
    scrivi(QStringLiteral("prova.csv"), senza);

    for (const bool vivo : {false, true}) {
        SCOPED_TRACE(vivo ? "a read still filling its file" : "a read killed");
        int tenuto[2];
        int via[2];
        ASSERT_EQ(::pipe(tenuto), 0);
        ASSERT_EQ(::pipe(via), 0);
        const pid_t figlio = ::fork();
        ASSERT_GE(figlio, 0);
        if (figlio == 0) {
            // Nothing is painted in the child: the painter's threads stayed in the parent.
            for (QWidget *w : QApplication::allWidgets())
                w->setUpdatesEnabled(false);
            ::close(tenuto[0]);
            ::close(via[1]);
            try {
                importa_testo(file(QStringLiteral("prova.csv")), [&](const QStringList &) {
                    if (!vivo)
                        ::raise(SIGKILL);
                    char c = 'T';
                    if (::write(tenuto[1], &c, 1) != 1 || ::read(via[0], &c, 1) < 0)
                        ::_exit(4);
                    return false;
                });
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(tenuto[1]);
        ::close(via[0]);
        int stato = 0;
        char c = 0;
        if (vivo) {
            EXPECT_EQ(::read(tenuto[0], &c, 1), 1);
        } else {
            ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
            EXPECT_TRUE(WIFSIGNALED(stato));
        }
        ::close(tenuto[0]);
        EXPECT_TRUE(QFile::exists(lavoro));
        EXPECT_TRUE(QFile::exists(lavoro + QStringLiteral("-lock")));
        EXPECT_TRUE(vb::GetAllSettings(QStringLiteral("NUVE"), QStringLiteral("Sostituzioni in corso")).isEmpty());

        // The next start.
        Lista::unload();
        EXPECT_TRUE(Main::unload());
        flush();
        Main::instance().Show();
        if (vivo) {
            EXPECT_TRUE(QFile::exists(lavoro));
            EXPECT_TRUE(QFile::exists(lavoro + QStringLiteral("-lock")));
            ::close(via[1]);
            ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
            ASSERT_TRUE(WIFEXITED(stato));
            EXPECT_EQ(WEXITSTATUS(stato), 0);
            EXPECT_EQ(nomi(), QStringList{"tmp.mdb"});  // the model's copy, the dump declined
        } else {
            ::close(via[1]);
            EXPECT_EQ(nomi(), QStringList());
        }
    }
}

// A model holding a rule of the user's (a unique index): every road that fills a new file from it (the
// filtered export, reading a text dump, the transfer sheet's conversion) refuses the one card that
// breaks the rule, counts it, and puts in the rest.
TEST_F(DumpDaFuori, TheCardThatBreaksAUniqueRuleOfTheModelIsRefusedAndCountedOnEveryRoad)
{
    // The open archive has no such rule, and holds the same person twice.
    for (const char *c : {"Rossi Mario", "Bianchi Anna", "Rossi Mario", "Verdi Luca"}) {
        const QStringList n = QString::fromLatin1(c).split(u' ');
        aggiungiRiga(archivio, QStringLiteral("schedap"), {{"cognome", n[0]}, {"nome", n[1]}, {"tipo", 1}, {"consiglio", "ROMA"}});
    }
    Lista::existing()->Data1->refresh();
    db::Database modello = db::openDatabase(file(QStringLiteral("model.mdp")));
    modello.createIndex(QStringLiteral("schedap"), QStringLiteral("una_persona"), {QStringLiteral("cognome"), QStringLiteral("nome")},
                        true);
    modello.close();
    const auto persone = [](const QString &arch) {
        QStringList out;
        if (!QFile::exists(arch))
            return QStringList{QStringLiteral("(nessun file)")};
        for (const QVariantList &r : righe(arch, QStringLiteral("select id, cognome, nome from schedap order by cognome")))
            out << r[0].toString() + u' ' + r[1].toString();
        return out;
    };
    vb::MsgBoxScript::reset();

    const QStringList unaVolta = {"Bianchi Anna", "Rossi Mario", "Verdi Luca"};
    {
        SCOPED_TRACE("Esporta Con Filtro");
        const QString esportato = file(QStringLiteral("esportato.mdb"));
        vb::FileDialogScript::push(esportato);
        Main::instance().m_exp_FL->trigger();
        const QString m = testutil::messaggi().join(u'\n');
        EXPECT_EQ(m, esportato + QStringLiteral(" >>> Esportazione incompleta:\nschede non copiate: 1"));
        EXPECT_EQ(persone(esportato), unaVolta);
    }
    {
        SCOPED_TRACE("Aggiungi da altro Archivio, a text dump");
        vb::MsgBoxScript::reset();
        const QString dump = file(QStringLiteral("arch.csv"));
        esporta_testo(archivio, dump);
        Progresso::unload();
        vb::ModalScript::push([&](QWidget &w) {
            auto *f = qobject_cast<LogFR *>(&w);
            ASSERT_NE(f, nullptr);
            ++finestre;
            f->Command1->click();
        });
        vb::FileDialogScript::push(dump);
        Main::instance().m_t14->trigger();
        const QString m = testutil::messaggi().join(u'\n');
        EXPECT_EQ(finestre, 1) << m.toStdString();
        EXPECT_TRUE(m.contains(QStringLiteral("righe rifiutate 1"))) << m.toStdString();
        EXPECT_EQ(persone(file(QStringLiteral("tmp.mdb"))), unaVolta);
        EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), 7);
    }
    {
        SCOPED_TRACE("Converti Foglio Excel in Mdb per Nuve");
        vb::MsgBoxScript::reset();
        xl::Workbook libro(1);
        xl::Worksheet &s = libro.worksheet(0);
        const QStringList campi = {"tipo", "cognome", "nome"};
        for (int j = 0; j < campi.size(); ++j)
            s.setValue(2, j + 1, campi[j]);
        int riga = 4;
        for (const char *c : {"Rossi Mario", "Bianchi Anna", "ROSSI MARIO", "Verdi Luca"}) {
            const QStringList n = QString::fromLatin1(c).split(u' ');
            s.setValue(riga, 1, 1);
            s.setValue(riga, 2, n[0]);
            s.setValue(riga++, 3, n[1]);
        }
        const QString foglio = file(QStringLiteral("foglio.xlsx"));
        libro.saveAs(foglio);
        const QString nuovo = file(QStringLiteral("foglio.mdb"));
        ConvertiEX_MD &f = ConvertiEX_MD::instance();
        f.Text1->setText(foglio);
        f.Text2->setText(nuovo);
        f.Command4->click();
        const QString m = testutil::messaggi().join(u'\n');
        EXPECT_TRUE(m.contains(QStringLiteral("righe non convertite: 1"))) << m.toStdString();
        EXPECT_EQ(persone(nuovo), unaVolta);
        ConvertiEX_MD::unload();
    }
}
