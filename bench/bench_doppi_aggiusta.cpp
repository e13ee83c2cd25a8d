// The duplicate search and the archive clean-up over a whole archive, each through the program's own
// window or pass, beside plain SQLite doing the same work in set statements. Both sides work on a fresh copy of the archive made before the clock starts.
//
// Plain SQLite has no case folding beyond ASCII: the raw side folds the accented capitals the generated
// names hold (À È É Ì Ò Ù) with replace(), so that both sides find the same cards.

#include "bench/bench.h"

#include "list/Aggiusta.h"
#include "list/CercaDoppi.h"
#include "platform/db/db.h"
#include "platform/runtime/error.h"
#include "common/Globali.h"

#include <QCoreApplication>
#include <QWidget>

#include <sqlite3.h>

namespace {

using bench::rawExec;

// ---- duplicate search on "Cognome" + "Nome" + "Telefono" -------------------------------------------

qint64 layerDoppi(const bench::Run &run, bench::Stopwatch &sw)
{
    Globali::PercorsoDB = bench::freshCopy(run);
    Globali::FileLingua.clear();
    CercaDoppi &f = CercaDoppi::instance();
    f.Show();
    for (int i : {0, 1, 4})  // Nome, Cognome, Telefono
        f.List1->item(i)->setCheckState(Qt::Checked);
    sw.measure([&] { f.Command1_Click(); });
    qint64 marcate = 0;
    db::Recordset rs = f.Data1->recordset();
    if (!rs.isNull() && !rs.eof()) {
        rs.moveLast();
        marcate = rs.recordCount();
    }
    CercaDoppi::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return marcate;
}

#define FOLD(x) \
    "lower(replace(replace(replace(replace(replace(replace(" x \
    ", 'À', 'à'), 'È', 'è'), 'É', 'é'), 'Ì', 'ì'), 'Ò', 'ò'), 'Ù', 'ù'))"

qint64 rawDoppi(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString copia = bench::freshCopy(run);
    sqlite3 *h = bench::openRaw(copia);
    qint64 marcate = 0;
    sw.measure([&] {
        rawExec(h, "BEGIN");
        rawExec(h, "UPDATE schedap SET doppio = 0 WHERE doppio <> 0");
        // A card is a duplicate when another card holds the same surname, name and telephone, none Null.
        rawExec(h, "UPDATE schedap SET doppio = -1 WHERE id IN (SELECT id FROM (SELECT id, count(*) OVER"
                   " (PARTITION BY " FOLD("cognome") ", " FOLD("nome") ", " FOLD("tel") ") AS n FROM schedap"
                   " WHERE cognome IS NOT NULL AND nome IS NOT NULL AND tel IS NOT NULL) WHERE n > 1)");
        rawExec(h, "COMMIT");
        // The results as the window lists them.
        marcate = qint64(bench::rawIds(h, "SELECT id FROM schedap WHERE doppio = -1 ORDER BY cognome COLLATE NOCASE,"
                                          " nome COLLATE NOCASE, tel COLLATE NOCASE")
                             .size());
    });
    bench::closeRaw(h);
    return marcate;
}

// ---- the clean-up pass ------------------------------------------------------------------------------

qint64 layerAggiusta(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString copia = bench::freshCopy(run);
    QWidget finestra;  // stands for the list window, whose caption shows the progress
    finestra.setWindowTitle(copia);
    finestra.show();
    sw.measure([&] { aggiusta_archivio(copia, &finestra); });
    db::Database d = db::openDatabase(copia);
    const qint64 schede = d.openRecordset(QStringLiteral("select count(*) from schedap")).value(0).toLongLong();
    d.close();
    return schede;
}

// The texts upper-cased and trimmed, the adherents' codes set. `consiglio` is left out: its index is
// built on the layer's text collation, which plain SQLite does not have, so the raw side does a little
// less work than the pass (which writes that field too).
#define PULITO(f) f " = trim(upper(coalesce(" f ", '')), ' ')"

qint64 rawAggiusta(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString copia = bench::freshCopy(run);
    sqlite3 *h = bench::openRaw(copia);
    qint64 scritte = 0;
    sw.measure([&] {
        rawExec(h, "BEGIN");
        rawExec(h, "UPDATE schedap SET " PULITO("cognome") ", " PULITO("nome") ", " PULITO("sesso") ", "
                   PULITO("indirizzo") ", " PULITO("ncivic") ", " PULITO("appartamento") ", " PULITO("cap") ", "
                   PULITO("citta") ", " PULITO("cittaA") ", " PULITO("quartiere") ", " PULITO("tel") ", "
                   PULITO("fax") ", " PULITO("email") ", " PULITO("occupazioneE") ", " PULITO("orientatore") ","
                   " settore = CASE WHEN tipo = 2 THEN 3 ELSE settore END,"
                   " livello = CASE WHEN tipo = 2 THEN 2 ELSE livello END");
        scritte = sqlite3_changes(h);
        rawExec(h, "COMMIT");
    });
    bench::closeRaw(h);
    return scritte;
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes) {
        bench::add({QStringLiteral("duplicates: Cognome + Nome + Telefono"), cards, layerDoppi, rawDoppi});
        bench::add({QStringLiteral("clean-up pass"), cards, layerAggiusta, rawAggiusta});
    }
});

}  // namespace
