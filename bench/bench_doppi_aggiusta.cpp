// The duplicate search and the archive clean-up over a whole archive, each through the program's own
// window or pass, beside plain SQLite doing the same work: the search beside one pass over a hash of the
// cards' folded fields (and, as a second case, beside one windowed UPDATE), the clean-up beside one UPDATE. Both sides work on a fresh copy of the archive made before the clock starts.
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

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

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

// The careful plain side: the cards read once, each put in a hash by its folded surname, name and
// telephone (ASCII letters and the six accented capitals the generated names hold); a card whose key was
// met before is marked with the first card of its key. The marks are then written by id in one
// transaction (every mark cleared first) and the results listed as the window lists them.
qint64 rawDoppiHash(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString copia = bench::freshCopy(run);
    sqlite3 *h = bench::openRaw(copia);
    qint64 marcate = 0;
    const auto fold = [](std::string &k, sqlite3_stmt *s, int c) {
        const auto *t = sqlite3_column_text(s, c);
        const int n = sqlite3_column_bytes(s, c);
        for (int i = 0; i < n; ++i) {
            unsigned char b = t[i];
            if (b >= 'A' && b <= 'Z')
                b = static_cast<unsigned char>(b + 32);
            else if (b == 0xC3 && i + 1 < n) {
                const unsigned char x = t[i + 1];
                k += char(b);
                k += char(x == 0x80 || x == 0x88 || x == 0x89 || x == 0x8C || x == 0x92 || x == 0x99 ? x + 0x20 : x);
                ++i;
                continue;
            }
            k += char(b);
        }
        k += '\x1f';
    };
    sw.measure([&] {
        struct Primo {
            qint64 id;
            bool marcato;
        };
        std::unordered_map<std::string, Primo> visti;
        std::vector<qint64> marchi;
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, "SELECT id, cognome, nome, tel FROM schedap", -1, &s, nullptr);
        std::string k;
        while (sqlite3_step(s) == SQLITE_ROW) {
            if (sqlite3_column_type(s, 1) == SQLITE_NULL || sqlite3_column_type(s, 2) == SQLITE_NULL
                || sqlite3_column_type(s, 3) == SQLITE_NULL)
                continue;
            k.clear();
            fold(k, s, 1);
            fold(k, s, 2);
            fold(k, s, 3);
            const qint64 id = sqlite3_column_int64(s, 0);
            auto [at, nuovo] = visti.try_emplace(k, Primo{id, false});
            if (nuovo)
                continue;
            if (!at->second.marcato) {
                marchi.push_back(at->second.id);
                at->second.marcato = true;
            }
            marchi.push_back(id);
        }
        sqlite3_finalize(s);
        std::sort(marchi.begin(), marchi.end());
        rawExec(h, "BEGIN");
        rawExec(h, "UPDATE schedap SET doppio = 0 WHERE doppio <> 0");
        sqlite3_stmt *w = nullptr;
        sqlite3_prepare_v2(h, "UPDATE schedap SET doppio = -1 WHERE id = ?1", -1, &w, nullptr);
        for (const qint64 id : marchi) {
            sqlite3_bind_int64(w, 1, id);
            sqlite3_step(w);
            sqlite3_reset(w);
        }
        sqlite3_finalize(w);
        rawExec(h, "COMMIT");
        marcate = qint64(bench::rawIds(h, "SELECT id FROM schedap WHERE doppio = -1 ORDER BY cognome COLLATE NOCASE,"
                                          " nome COLLATE NOCASE, tel COLLATE NOCASE")
                             .size());
    });
    bench::closeRaw(h);
    return marcate;
}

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
        bench::add({QStringLiteral("duplicates: Cognome + Nome + Telefono"), cards, layerDoppi, rawDoppiHash});
        bench::add({QStringLiteral("duplicates: beside one windowed UPDATE"), cards, layerDoppi, rawDoppi});
        bench::add({QStringLiteral("clean-up pass"), cards, layerAggiusta, rawAggiusta});
    }
});

}  // namespace
