// The merge of another archive and the text dump, each over the generated archive.
//
// "merge": the import window's start button in its add way of working merges the archive into a fresh
// copy of itself (every card added again; every premises, materials and publications row found in the
// target and listed in Doppi; every council of the history already followed), in one transaction. Beside
// it plain SQLite attaches the source and runs one INSERT ... SELECT per table, the registers and the
// history with NOT EXISTS against the target.
//
// "text dump: written": the archive's dump written, each row stepping the progress window; beside it the
// sqlite3 shell's .dump into a file. "text dump: read back": that dump (written untimed) read into tmp.mdb,
// each row stepping the progress window; beside it the text of the sqlite3 shell's .dump run into a new
// database.
//
// The archives' text columns and indexes name the program's text collation, which plain SQLite lacks:
// the raw side registers a stand-in (ASCII letters without regard to case) so that it can write them.

#include "bench/bench.h"

#include "exchange/LogFR.h"
#include "platform/db/db.h"
#include "platform/forms/forms.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "shell/Doppi.h"
#include "common/Globali.h"
#include "shell/Progresso.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <algorithm>

#include <sqlite3.h>

namespace {

using bench::rawExec;

int nocase(void *, int n1, const void *a, int n2, const void *b)
{
    const int r = sqlite3_strnicmp(static_cast<const char *>(a), static_cast<const char *>(b), std::min(n1, n2));
    return r ? r : n1 - n2;
}

void standInCollation(sqlite3 *h)
{
    sqlite3_create_collation(h, "JETTEXT", SQLITE_UTF8, nullptr, nocase);
}

qint64 rawCount(const QString &archive, const char *table)
{
    sqlite3 *h = bench::openRaw(archive);
    standInCollation(h);
    const qint64 n = bench::rawCount(h, (QByteArray("SELECT count(*) FROM ") + table).constData());
    bench::closeRaw(h);
    return n;
}

void unloadWindows()
{
    LogFR::unload();
    Doppi::unload();
    Progresso::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- merge -------------------------------------------------------------------------------------------

qint64 layerMerge(const bench::Run &run, bench::Stopwatch &sw)
{
    bench::prepareProgram();
    unloadWindows();
    Globali::PercorsoDB = bench::freshCopy(run);
    Globali::FileImporta = run.archive;
    Globali::TipoArchivio = 0;
    vb::MsgBoxScript::reset();
    vb::ModalScript::reset();
    LogFR &f = LogFR::instance();
    f.setCaption(QStringLiteral("File Nuve..."));
    f.Command1->setText(QStringLiteral("Aggiungi>>>"));
    f.Show();
    vb::ModalScript::push([](QWidget &w) { w.close(); });  // Doppi
    sw.measure([&] { f.Command1_Click(); });
    if (!vb::MsgBoxScript::log().isEmpty())
        throw VbError(QStringLiteral("merge: ") + vb::MsgBoxScript::log().first().prompt);
    unloadWindows();
    return rawCount(Globali::PercorsoDB, "schedap");
}

qint64 rawMerge(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString copy = bench::freshCopy(run);
    sqlite3 *h = bench::openRaw(copy);
    standInCollation(h);
    const QByteArray attach = "ATTACH DATABASE '" + QFile::encodeName(run.archive).replace("'", "''") + "' AS src";
    rawExec(h, attach.constData());
    const char *sql =
        "BEGIN;"
        "INSERT INTO schedap (tipo, cognome, nome, sesso, datan, annon, indirizzo, ncivic, appartamento, paese, cap,"
        " citta, cittaA, quartiere, tel, fax, email, occupazioneE, occupazione, provenienza, settore, livello,"
        " orientatore, istanze, dataing, osservazioni, consiglio, doppio)"
        " SELECT tipo, cognome, nome, sesso, datan, annon, indirizzo, ncivic, appartamento, paese, cap,"
        " citta, cittaA, quartiere, tel, fax, email, occupazioneE, occupazione, provenienza, settore, livello,"
        " orientatore, istanze, dataing, osservazioni, consiglio, doppio FROM src.schedap"
        " ORDER BY consiglio COLLATE NOCASE, cognome COLLATE NOCASE;"
        "INSERT INTO locali (consiglio, paese, npaese, \"città\", quartiere, indirizzo, telefono, responsabile)"
        " SELECT consiglio, paese, npaese, \"città\", quartiere, indirizzo, telefono, responsabile FROM src.locali s"
        " WHERE NOT EXISTS (SELECT 1 FROM main.locali t WHERE t.consiglio = s.consiglio COLLATE NOCASE"
        " AND t.indirizzo = s.indirizzo COLLATE NOCASE) ORDER BY consiglio COLLATE NOCASE;"
        "INSERT INTO materiali (consiglio, depliant, cassettea, video, cd_rom, libri, manifesti, volantini,"
        " bollettini, altro, totale)"
        " SELECT consiglio, depliant, cassettea, video, cd_rom, libri, manifesti, volantini, bollettini, altro,"
        " totale FROM src.materiali s WHERE NOT EXISTS (SELECT 1 FROM main.materiali t"
        " WHERE t.consiglio = s.consiglio COLLATE NOCASE) ORDER BY consiglio COLLATE NOCASE;"
        "INSERT INTO pubblicazioni (consiglio, paese, npaese, \"città\", quartiere, nome, tiratura, responsabile)"
        " SELECT consiglio, paese, npaese, \"città\", quartiere, nome, tiratura, responsabile"
        " FROM src.pubblicazioni s WHERE NOT EXISTS (SELECT 1 FROM main.pubblicazioni t"
        " WHERE t.consiglio = s.consiglio COLLATE NOCASE AND t.nome = s.nome COLLATE NOCASE"
        " AND t.quartiere = s.quartiere COLLATE NOCASE) ORDER BY consiglio COLLATE NOCASE;"
        "CREATE TEMP TABLE nuovi AS SELECT consiglio FROM src.testa s WHERE NOT EXISTS"
        " (SELECT 1 FROM main.testa t WHERE t.consiglio = s.consiglio COLLATE NOCASE);"
        "INSERT INTO testa (consiglio, responsabile, note) SELECT consiglio, responsabile, note FROM src.testa"
        " WHERE consiglio IN (SELECT consiglio FROM nuovi) ORDER BY consiglio COLLATE NOCASE;"
        "INSERT INTO liste (consiglio, data, numero, note) SELECT consiglio, data, numero, note FROM src.liste"
        " WHERE consiglio IN (SELECT consiglio FROM nuovi);"
        "COMMIT;";
    sw.measure([&] { rawExec(h, sql); });
    bench::closeRaw(h);
    return rawCount(copy, "schedap");
}

// ---- text dump ---------------------------------------------------------------------------------------

QString dumpFile(const bench::Run &run)
{
    return run.scratch + QStringLiteral(".csv");
}

void prepareDump()
{
    bench::prepareProgram();
    unloadWindows();
    const QString model = vb::AppFile(QStringLiteral("model.mdp"));
    if (!QFile::exists(model))
        vb::FileCopy(QStringLiteral(NUVE_PROGRAM_DIR "/model.mdp"), model);
}

void writeDump(const bench::Run &run, const QString &dump)
{
    Progresso::instance().Show();
    Globali::esporta_testo(run.archive, dump);
    Progresso::unload();
}

// The cards the dump's last line counts.
qint64 cardsInDump(const QString &dump)
{
    QFile f(dump);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 2 || !f.seek(std::max<qint64>(0, f.size() - 4096)))
        throw VbError(QStringLiteral("text dump: cannot read ") + dump);
    const QByteArray tail = f.readAll();
    const QList<QByteArray> parts = tail.mid(tail.lastIndexOf('\x07')).split('\x08');
    const qsizetype i = parts.indexOf("schedap");
    if (!tail.contains("\x07MSysFineDump") || i < 0 || i + 2 >= parts.size())
        throw VbError(QStringLiteral("text dump: no last line in ") + dump);
    return parts[i + 2].toLongLong();
}

void sqliteDump(const bench::Run &run, const QString &dump)
{
    QProcess shell;
    shell.setStandardOutputFile(dump);
    shell.start(QStringLiteral("sqlite3"), {run.archive, QStringLiteral(".dump")});
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        throw VbError(QStringLiteral("sqlite3 .dump failed"));
}

qint64 layerDumpWrite(const bench::Run &run, bench::Stopwatch &sw)
{
    prepareDump();
    const QString dump = dumpFile(run);
    sw.measure([&] { writeDump(run, dump); });
    unloadWindows();
    const qint64 cards = cardsInDump(dump);
    QFile::remove(dump);
    return cards;
}

qint64 rawDumpWrite(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString dump = dumpFile(run);
    sw.measure([&] { sqliteDump(run, dump); });
    QFile f(dump);
    if (!f.open(QIODevice::ReadOnly))
        throw VbError(QStringLiteral("cannot read the dump"));
    const qint64 cards = f.readAll().count("INSERT INTO schedap VALUES(");
    f.close();
    QFile::remove(dump);
    return cards;
}

qint64 layerDumpRead(const bench::Run &run, bench::Stopwatch &sw)
{
    prepareDump();
    const QString dump = dumpFile(run);
    writeDump(run, dump);
    bool read = false;
    sw.measure([&] {
        Progresso::instance().Show();
        read = Globali::importa_testo(dump);
        Progresso::unload();
    });
    unloadWindows();
    QFile::remove(dump);
    if (!read || !Globali::importa_testo_riepilogo.isEmpty())
        throw VbError(QStringLiteral("text dump: not read back ") + Globali::importa_testo_riepilogo);
    return rawCount(vb::AppFile(QStringLiteral("tmp.mdb")), "schedap");
}

qint64 rawDumpRead(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString dump = dumpFile(run);
    const QString copy = run.scratch;
    QFile::remove(copy);
    sqliteDump(run, dump);
    sw.measure([&] {
        QFile in(dump);
        if (!in.open(QIODevice::ReadOnly))
            throw VbError(QStringLiteral("cannot read the dump"));
        const QByteArray text = in.readAll();
        sqlite3 *h = nullptr;
        sqlite3_open_v2(QFile::encodeName(copy).constData(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        standInCollation(h);
        rawExec(h, text.constData());
        sqlite3_close_v2(h);
    });
    QFile::remove(dump);
    return rawCount(copy, "schedap");
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes) {
        bench::add({QStringLiteral("merge: another archive into a copy of it"), cards, layerMerge, rawMerge});
        bench::add({QStringLiteral("text dump: written"), cards, layerDumpWrite, rawDumpWrite});
        bench::add({QStringLiteral("text dump: read back"), cards, layerDumpRead, rawDumpRead});
    }
});

}  // namespace
