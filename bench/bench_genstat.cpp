// The general statistics over the generated archives: the statistics window's "Statistica Generale" for
// the level "Coord.Gener." (every structure card of level 6 or 7 leads a report row: a few thousand rows
// per 100,000 cards), from the council list to the rows of dati and the workbook. Beside it plain SQLite
// runs the same queries one report row after the other (the report rows, the council codes, then per row
// the cards, the premises and the publications, whose counts go into a dati table of its own), and, as
// the floor, GROUP BY queries that count the same figures per council in one pass each.
//
// Plain SQLite cannot use the archive's index on consiglio (it is built on the layer's text collation),
// so the raw side first copies (id, consiglio) into an indexed table of its own, inside its timing.

#include "bench/bench.h"
#include "bench/genstat_comune.h"

#include "cards/Sch_loc.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "stats/GenSTAT.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace {

using bench::rawExec;

using bench::quota;
using bench::rawRows;
using bench::testo;


qint64 layerGenerale(const bench::Run &run, bench::Stopwatch &sw)
{
    return bench::corsaStatistiche(run, sw, 0, &GenSTAT::Command1_Click);
}

qint64 rawGenerale(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString copia = bench::freshCopy(run);
    sqlite3 *h = bench::openRaw(copia);
    qint64 righe = 0;
    sw.measure([&] {
        rawExec(h, QStringLiteral("CREATE TEMP TABLE cons (id INTEGER PRIMARY KEY, consiglio TEXT);"
                                  "INSERT INTO cons SELECT id, consiglio FROM schedap NOT INDEXED WHERE consiglio IS NOT NULL;"
                                  "CREATE INDEX cons_c ON cons(consiglio);"
                                  "CREATE TEMP TABLE dati (Nome TEXT, consiglio TEXT, l1, l2, l3, l4, l5, l6, locali,"
                                  " pubblicazioni, tiratura, aderenti, Consigliin TEXT)"));
        // The report rows, then the council codes.
        QStringList codici, nomi;
        rawRows(h, QStringLiteral("SELECT consiglio, nome FROM schedap WHERE tipo = 1 AND livello >= 6"),
                [&](sqlite3_stmt *s) {
                    codici << testo(s, 0);
                    nomi << testo(s, 1);
                });
        bench::CodiciArchivio archivio[3];
        bench::leggiCodici(h, archivio);
        const bench::Distinti distinti = bench::unaVolta(codici);

        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(h, "INSERT INTO dati VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
        struct Condizione {
            QString cond, in[3];  // the condition; the codes it can select per table
            bool contato = false;  // a council listed again has the counts of its first line
            double conti[10] = {};
        };
        QHash<QString, Condizione> condizioni;
        rawExec(h, QStringLiteral("BEGIN"));  // the reads and the rows of dati in one transaction
        for (qsizetype i = 0; i < codici.size(); ++i) {
            const QString C = codici.at(i);
            const QString U = C.toUpper();
            Condizione &k = condizioni[C];
            if (k.cond.isEmpty()) {
                k.cond = QStringLiteral("instr(upper(consiglio), ") + quota(U) + QStringLiteral(") <> 0");
                bench::codiciSelezionati(C, distinti, archivio, k.in);
                // The codes are plain ASCII: the lists already leave out the excluded councils.
            }
            if (!k.contato) {
                double l[8] = {}, aderenti = 0;
                if (!k.in[0].isEmpty())
                    rawRows(h,
                            QStringLiteral("SELECT tipo, livello FROM schedap WHERE id IN (SELECT id FROM cons WHERE "
                                           "consiglio IN (") + k.in[0] + QStringLiteral(")) AND ") + k.cond +
                                QStringLiteral(" ORDER BY paese"),
                            [&](sqlite3_stmt *s) {
                                if (sqlite3_column_int(s, 0) == 2)
                                    aderenti += 1;
                                else if (int lev = sqlite3_column_int(s, 1); lev >= 3 && lev <= 7)
                                    l[lev] += 1;
                            });
                double locali = 0, pubblicazioni = 0, tiratura = 0;
                if (!k.in[1].isEmpty())
                    rawRows(h, QStringLiteral("SELECT id FROM locali WHERE consiglio COLLATE BINARY IN (") + k.in[1] +
                                   QStringLiteral(") AND ") + k.cond,
                            [&](sqlite3_stmt *) { locali += 1; });
                if (!k.in[2].isEmpty())
                    rawRows(h, QStringLiteral("SELECT tiratura FROM pubblicazioni WHERE consiglio COLLATE BINARY IN (") + k.in[2] +
                                   QStringLiteral(") AND ") + k.cond,
                            [&](sqlite3_stmt *s) {
                                pubblicazioni += 1;
                                tiratura += sqlite3_column_double(s, 0);
                            });
                const double valori[] = {l[7], l[6], l[5], l[4], l[3], l[3] + l[4] + l[5] + l[6] + l[7],
                                         locali, pubblicazioni, tiratura, aderenti};
                std::copy(std::begin(valori), std::end(valori), k.conti);
                k.contato = true;
            }
            const QByteArray nome = nomi.at(i).toUtf8(), cons = C.toUtf8(), chiave = GenSTAT::CONVERTI_CONS(C).toUtf8();
            sqlite3_bind_text(ins, 1, nome.constData(), int(nome.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, cons.constData(), int(cons.size()), SQLITE_TRANSIENT);
            for (int c = 0; c < 10; ++c)
                sqlite3_bind_double(ins, 3 + c, k.conti[c]);
            sqlite3_bind_text(ins, 13, chiave.constData(), int(chiave.size()), SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
            ++righe;
        }
        rawExec(h, QStringLiteral("COMMIT"));
        sqlite3_finalize(ins);
    });
    bench::closeRaw(h);
    return righe;
}

// ---- the floor: one GROUP BY per table ------------------------------------------------------------

const char *const kFloorCards =
    "SELECT consiglio, sum(tipo <> 2 AND livello = 7), sum(tipo <> 2 AND livello = 6),"
    " sum(tipo <> 2 AND livello = 5), sum(tipo <> 2 AND livello = 4), sum(tipo <> 2 AND livello = 3),"
    " sum(tipo = 2) FROM schedap GROUP BY consiglio";
const char *const kFloorPremises = "SELECT consiglio, count(*) FROM locali GROUP BY consiglio";
const char *const kFloorPublications = "SELECT consiglio, count(*), sum(tiratura) FROM pubblicazioni GROUP BY consiglio";

qint64 layerFloor(const bench::Run &run, bench::Stopwatch &sw)
{
    db::Database d = db::openDatabase(run.archive, true);
    qint64 gruppi = 0;
    sw.measure([&] {
        for (const char *sql : {kFloorCards, kFloorPremises, kFloorPublications}) {
            db::Recordset rs = d.openRecordset(QString::fromUtf8(sql), db::RecordsetType::Snapshot);
            for (; !rs.eof(); rs.moveNext())
                ++gruppi;
        }
    });
    d.close();
    return gruppi;
}

qint64 rawFloor(const bench::Run &run, bench::Stopwatch &sw)
{
    sqlite3 *h = bench::openRaw(run.archive);
    qint64 gruppi = 0;
    sw.measure([&] {
        for (const char *sql : {kFloorCards, kFloorPremises, kFloorPublications})
            rawRows(h, QString::fromUtf8(sql).replace(QStringLiteral("GROUP BY consiglio"),
                                                      QStringLiteral("GROUP BY consiglio COLLATE NOCASE")),
                    [&](sqlite3_stmt *) { ++gruppi; });
    });
    bench::closeRaw(h);
    return gruppi;
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes) {
        bench::add({QStringLiteral("GenSTAT: Statistica Generale, Coord.Gener."), cards, layerGenerale, rawGenerale});
        bench::add({QStringLiteral("GenSTAT: GROUP BY floor"), cards, layerFloor, rawFloor});
    }
});

}  // namespace
