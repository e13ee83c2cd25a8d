#pragma once
// What the statistics benchmarks share: plain SQLite rows handed to a function, a text column, a quoted
// literal, and the windows closed between runs.
#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "platform/forms/forms_launch.h"
#include "bench/bench.h"
#include "cards/Sch_loc.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "platform/runtime/error.h"
#include "platform/forms/msgbox.h"
#include "stats/GenSTAT.h"
#include "stats/IndiceCodici.h"

namespace bench {

// Runs a query and hands every row's columns to `riga`.
template <class F>
void rawRows(sqlite3 *h, const QString &sql, F &&riga)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
        throw VbError(QString::fromUtf8(sqlite3_errmsg(h)) + QStringLiteral(": ") + sql.left(200));
    while (sqlite3_step(s) == SQLITE_ROW)
        riga(s);
    sqlite3_finalize(s);
}

inline QString testo(sqlite3_stmt *s, int i)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}

inline QString quota(const QString &t)
{
    QString q = t;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// The council codes of the cards (copied into `cons`), the premises and the publications: upper case
// and as stored, and an index of the upper-case codes by their runs of three characters.
struct CodiciArchivio {
    std::vector<std::pair<QString, QString>> codici;
    IndiceCodici indice;
};
inline void leggiCodici(sqlite3 *h, CodiciArchivio (&archivio)[3])
{
    const char *const tabelle[] = {"cons", "locali NOT INDEXED", "pubblicazioni NOT INDEXED"};
    for (int t = 0; t < 3; ++t)
        rawRows(h, QStringLiteral("SELECT DISTINCT consiglio COLLATE BINARY FROM %1 WHERE consiglio IS NOT NULL").arg(QLatin1String(tabelle[t])),
                [&](sqlite3_stmt *s) {
                    archivio[t].codici.push_back({testo(s, 0).toUpper(), testo(s, 0)});
                    archivio[t].indice.aggiungi(archivio[t].codici.back().first);
                });
}

// The report rows' codes once each, in the order they first come, with their upper case and its index.
struct Distinti {
    QStringList codici, maiuscoli;
    IndiceCodici indice;
};
inline Distinti unaVolta(const QStringList &codici)
{
    Distinti d;
    QSet<QString> visti;
    for (const QString &c : codici)
        if (!visti.contains(c)) {
            visti.insert(c);
            d.codici << c;
            d.maiuscoli << c.toUpper();
            d.indice.aggiungi(d.maiuscoli.back());
        }
    return d;
}

// Per table, the quoted codes a council's condition can select: those holding its code (upper case U)
// and none of the other reported councils that hold it.
inline void codiciSelezionati(const QString &C, const Distinti &distinti, const CodiciArchivio (&archivio)[3],
                              QString (&in)[3])
{
    const QString U = C.toUpper();
    QStringList esclusi;
    distinti.indice.candidati(U, [&](int i) {
        if (distinti.codici.at(i) != C && distinti.maiuscoli.at(i).contains(U))
            esclusi << distinti.maiuscoli.at(i);
    });
    for (int t = 0; t < 3; ++t)
        archivio[t].indice.candidati(U, [&](int i) {
            const QString &m = archivio[t].codici[size_t(i)].first, &codice = archivio[t].codici[size_t(i)].second;
            if (m.contains(U) && std::none_of(esclusi.cbegin(), esclusi.cend(), [&](const QString &v) { return m.contains(v); }))
                in[t] += (in[t].isEmpty() ? QString() : QStringLiteral(", ")) + quota(codice);
        });
}

inline void chiudiStatistiche()
{
    GenSTAT::unload();
    Sch_loc::unload();
    Lista::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The statistics window over the archive, the kind and the level "Coord.Gener." chosen.
inline GenSTAT &finestraStatistiche(const Run &run, int tipo)
{
    prepareProgram();
    chiudiStatistiche();
    Globali::PercorsoDB = run.archive;
    Lista::instance().Show();
    GenSTAT &g = GenSTAT::instance();
    g.Show();
    g.Combo1[0].setCurrentIndex(tipo);
    g.Combo1[2].setCurrentIndex(3);  // Coord.Gener.
    g.List1->setCurrentRow(0);
    return g;
}

// One run of a generator from its button, timed, the workbook saved aside; the rows of dati.
inline qint64 corsaStatistiche(const Run &run, Stopwatch &sw, int tipo, void (GenSTAT::*bottone)())
{
    static QTemporaryDir rapporti;
    xl::setReportsFolder(rapporti.path());
    const vb::FileOpener prima = vb::setFileOpener([](const QString &) { return true; });
    GenSTAT &g = finestraStatistiche(run, tipo);
    vb::MsgBoxScript::reset();
    sw.measure([&] { (g.*bottone)(); });
    // A run that ends in a message has not made its report: it is no figure.
    if (const QList<vb::MsgBoxRecord> messaggi = vb::MsgBoxScript::log(); !messaggi.isEmpty())
        throw VbError(QStringLiteral("La statistica si è chiusa con un messaggio: ") + messaggi.first().prompt);
    qint64 righe = 0;
    {
        db::Database d = db::openDatabase(vb::AppFile(QStringLiteral("tempX.mdb")));
        righe = d.openRecordset(QStringLiteral("select count(*) from dati")).value(0).toLongLong();
        d.close();
    }
    chiudiStatistiche();
    vb::setFileOpener(prima);
    xl::setReportsFolder(QString());
    return righe;
}

}  // namespace bench
