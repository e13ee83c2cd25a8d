// The registers over 100,000 rows: the materials register's totals as a move between rows recomputes
// them (with nothing written since the last totals, and after a row written by another program), and
// each register's Excel export. The rows are added to a fresh copy of the 100,000-card archive
// before the clock starts. Beside the totals plain SQLite runs one SELECT sum(...) of the same ten
// fields; beside the export it reads the same rows in one statement and writes the same cells with the
// program's streaming sheet writer (constant memory), the plain road of a large sheet.

#include "platform/forms/forms_launch.h"
#include "platform/db/native.h"
#include "bench/bench.h"

#include "cards/Sch_Mat.h"
#include "cards/Sch_Pub.h"
#include "cards/Sch_loc.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/runtime/error.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <type_traits>

namespace {


const char *const kMateriali[] = {"depliant", "cassettea", "video", "cd_rom", "libri", "manifesti",
                                  "volantini", "bollettini", "altro", "totale"};

// The copy of the archive with as many rows in each register as it has cards.
QString archivioConRegistri(const bench::Run &run)
{
    const qint64 righe = bench::rawCount(run.archive, "SELECT count(*) FROM schedap NOT INDEXED");
    const QString copia = bench::freshCopy(run);
    // Through the layer's connection: the council index is built on its text collation.
    db::Database d = db::openDatabase(copia);
    sqlite3 *h = db::NativeAccess::handle(d);
    bench::rawExec(h, "BEGIN");
    bench::rawExec(h, QStringLiteral("DELETE FROM locali; DELETE FROM materiali; DELETE FROM pubblicazioni"));
    bench::rawExec(h, QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO materiali (consiglio, depliant, cassettea, video, cd_rom, libri, manifesti, volantini, bollettini, altro, totale) "
        "SELECT (i % 4900) || '-ROMA', i % 7, i % 11, i % 13, i % 5, i % 17, i % 19, i % 23, i % 3, i % 29, i % 97 FROM n").arg(righe));
    bench::rawExec(h, QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO locali (consiglio, paese, npaese, \"città\", quartiere, indirizzo, telefono, responsabile) "
        "SELECT (i % 4900) || '-ROMA', 'Italia', 89, 'ROMA', 'CENTRO', 'VIA ROMA ' || i, '06' || i, 'ROSSI' FROM n").arg(righe));
    bench::rawExec(h, QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO pubblicazioni (consiglio, paese, npaese, \"città\", quartiere, nome, tiratura, responsabile) "
        "SELECT (i % 4900) || '-ROMA', 'Italia', 89, 'ROMA', 'CENTRO', 'NOTIZIARIO ' || i, (i % 60) * 50, 'ROSSI' FROM n").arg(righe));
    bench::rawExec(h, "COMMIT");
    d.close();
    return copia;
}

void chiudi()
{
    Sch_Mat::unload();
    Sch_loc::unload();
    Sch_Pub::unload();
    Lista::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <class R>
R &apri(const QString &archivio)
{
    bench::prepareProgram();
    chiudi();
    Globali::PercorsoDB = archivio;
    Lista::instance().Show();
    R &r = R::instance();
    r.Show();
    return r;
}

qint64 layerTotali(const bench::Run &run, bench::Stopwatch &sw, bool dopoUnaModifica)
{
    const QString archivio = archivioConRegistri(run);
    Sch_Mat &r = apri<Sch_Mat>(archivio);
    r.Label1[10].setText(QString());
    if (dopoUnaModifica) {
        // A row written by another program since the totals were last worked out.
        sqlite3 *h = bench::openRaw(archivio);
        bench::rawExec(h, QStringLiteral("UPDATE materiali SET %1 = %1 + 1 WHERE rowid = (SELECT min(rowid) FROM materiali)")
                              .arg(QLatin1String(kMateriali[0])));
        bench::closeRaw(h);
    }
    // One move between rows: the data control repositions and the totals are worked out again.
    sw.measure([&] { r.Data1->recordset().moveNext(); });
    const qint64 totale = qint64(r.Label1[10].text().trimmed().toDouble());
    chiudi();
    return totale;
}

qint64 rawTotali(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString archivio = archivioConRegistri(run);
    sqlite3 *h = bench::openRaw(archivio);
    QString sql = QStringLiteral("SELECT ");
    for (const char *f : kMateriali)
        sql += QStringLiteral("sum(%1), ").arg(QLatin1String(f));
    sql.chop(2);
    sql += QStringLiteral(" FROM materiali");
    qint64 totale = 0;
    sw.measure([&] {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW)
            totale = sqlite3_column_int64(s, 9);
        sqlite3_finalize(s);
    });
    bench::closeRaw(h);
    return totale;
}

template <class R>
const char *tabellaDi()
{
    if constexpr (std::is_same_v<R, Sch_loc>)
        return "locali";
    else if constexpr (std::is_same_v<R, Sch_Pub>)
        return "pubblicazioni";
    else
        return "materiali";
}

template <class R>
qint64 layerEsporta(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString archivio = archivioConRegistri(run);
    static QTemporaryDir rapporti;
    xl::setReportsFolder(rapporti.path());
    QString scritto;
    const vb::FileOpener prima = vb::setFileOpener([&](const QString &p) {
        scritto = p;
        return true;
    });
    R &r = apri<R>(archivio);
    sw.measure([&] { r.SSCommand1_Click(); });
    vb::setFileOpener(prima);
    xl::setReportsFolder(QString());
    chiudi();
    if (scritto.isEmpty())
        throw VbError(QStringLiteral("no workbook written"));
    QFile::remove(scritto);
    return bench::rawCount(archivio, (QByteArray("SELECT count(*) FROM ") + tabellaDi<R>() + " NOT INDEXED").constData());
}

template <class R>
qint64 rawEsporta(const bench::Run &run, bench::Stopwatch &sw, const char *tabella, int colonne)
{
    const QString archivio = archivioConRegistri(run);
    QTemporaryDir cartella;
    sqlite3 *h = bench::openRaw(archivio);
    qint64 righe = 0;
    sw.measure([&] {
        xl::Workbook libro;
        libro.activeSheet().setValue(2, 1, QString::fromLatin1(tabella));
        libro.saveAsStreaming(cartella.filePath(QStringLiteral("raw.xlsx")), libro.activeSheet(), [&](xl::RowWriter &w) {
            sqlite3_stmt *s = nullptr;
            sqlite3_prepare_v2(h, QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(QLatin1String(tabella)).toUtf8().constData(),
                               -1, &s, nullptr);
            int r = 3;
            while (sqlite3_step(s) == SQLITE_ROW) {
                ++r;
                for (int c = 0; c < colonne; ++c) {
                    switch (sqlite3_column_type(s, c)) {
                    case SQLITE_INTEGER:
                    case SQLITE_FLOAT:
                        w.setValue(r, c + 2, sqlite3_column_double(s, c));
                        break;
                    case SQLITE_TEXT:
                        w.setValue(r, c + 2, QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, c)),
                                                               sqlite3_column_bytes(s, c)));
                        break;
                    default:
                        break;
                    }
                }
                ++righe;
            }
            sqlite3_finalize(s);
        });
    });
    bench::closeRaw(h);
    return righe;
}

const bench::Registrar reg([] {
    // The registers grow with the archive: as many rows in each as it has cards.
    for (int cards : bench::kArchiveSizes) {
        bench::add({QStringLiteral("Materiali: a move between rows (ten totals)"), cards,
                    [](const bench::Run &run, bench::Stopwatch &sw) { return layerTotali(run, sw, false); }, rawTotali});
        bench::add({QStringLiteral("Materiali: a move after a change by another program (ten totals)"), cards,
                    [](const bench::Run &run, bench::Stopwatch &sw) { return layerTotali(run, sw, true); }, rawTotali});
        bench::add({QStringLiteral("Locali: Excel export"), cards, layerEsporta<Sch_loc>,
                    [](const bench::Run &run, bench::Stopwatch &sw) { return rawEsporta<Sch_loc>(run, sw, "locali", 8); }});
        bench::add({QStringLiteral("Pubblicazioni: Excel export"), cards, layerEsporta<Sch_Pub>,
                    [](const bench::Run &run, bench::Stopwatch &sw) { return rawEsporta<Sch_Pub>(run, sw, "pubblicazioni", 8); }});
        bench::add({QStringLiteral("Materiali: Excel export"), cards, layerEsporta<Sch_Mat>,
                    [](const bench::Run &run, bench::Stopwatch &sw) { return rawEsporta<Sch_Mat>(run, sw, "materiali", 11); }});
    }
});

}  // namespace
