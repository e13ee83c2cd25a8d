// The structure census over the whole generated archive (no list filter, counting date 15/06/2026): the
// list's census button as the program runs it (date dialog confirmed, 44 category rows, one counting
// query per counted row and level 3-7 through the database layer, tempz.mdb written, the view shown).
// Beside it plain SQLite runs the same counting queries (the entry-date limit, the month and age bands
// written with SQLite's own functions), and a third case computes the same table with one GROUP BY
// query (the floor). Every side answers the sum of the counts of all counted rows.

#include "bench/bench.h"

#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/sql.h"
#include "platform/forms/forms.h"
#include "shell/ChedataX.h"
#include "common/Globali.h"
#include "stats/Temporanei.h"
#include "stats/Vdati.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kYear = 2026, kMonth = 6;
const char kDate[] = "2026-06-15";

// Months from the entry date to the counting date, as the census's datediff("m", ...) counts them.
const std::string kMonths = "((" + std::to_string(kYear * 12 + kMonth) +
                            ") - (CAST(substr(dataing,1,4) AS INTEGER) * 12 + CAST(substr(dataing,6,2) AS INTEGER)))";
const std::string kAge = "(" + std::to_string(kYear) + " - annon)";

struct Band {
    int lo, hi;  // inclusive; -1 open
};
const Band kMonthBands[] = {{-1, 3}, {4, 5}, {6, 8}, {9, 11}, {12, 23}, {24, 35}, {36, 47}, {48, -1}};
const Band kAgeBands[] = {{-1, 17}, {18, 24}, {25, 31}, {32, 38}, {39, 45}, {46, 52}, {53, 59}, {60, 66}, {67, -1}};

std::string bandCondition(const std::string &expr, const Band &b)
{
    std::string c;
    if (b.lo >= 0)
        c += " AND " + expr + " >= " + std::to_string(b.lo);
    if (b.hi >= 0)
        c += " AND " + expr + " <= " + std::to_string(b.hi);
    return c;
}

// The conditions of the 38 counted rows, in the census's order.
std::vector<std::string> rowConditions()
{
    std::vector<std::string> rows = {""};
    rows.push_back(" AND sesso = 'H' COLLATE NOCASE");
    rows.push_back(" AND sesso = 'M' COLLATE NOCASE");
    for (int k = 1; k <= 6; ++k)
        rows.push_back(" AND provenienza = " + std::to_string(k));
    for (int k = 1; k <= 9; ++k)
        rows.push_back(" AND occupazione = " + std::to_string(k));
    for (const Band &b : kMonthBands)
        rows.push_back(bandCondition(kMonths, b));
    for (const Band &b : kAgeBands)
        rows.push_back(bandCondition(kAge, b));
    for (int k = 1; k <= 3; ++k)
        rows.push_back(" AND settore = " + std::to_string(k));
    return rows;
}

// Plain SQLite given the archive's text order under its own name, so that it may use the model's
// census index as the layer does (the index holds the text field sesso).
int compareJet(void *, int n1, const void *a, int n2, const void *b)
{
    return db::compareText(QString::fromUtf8(static_cast<const char *>(a), n1),
                           QString::fromUtf8(static_cast<const char *>(b), n2));
}

sqlite3 *openRawWithCollation(const QString &archive)
{
    sqlite3 *h = bench::openRaw(archive);
    sqlite3_create_collation(h, db::kTextCollation, SQLITE_UTF8, nullptr, compareJet);
    return h;
}

void closeWindows()
{
    Vdati::unload();
    Lista::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

qint64 layerCensus(const bench::Run &run, bench::Stopwatch &sw)
{
    bench::prepareProgram();
    closeWindows();
    Globali::PercorsoDB = run.archive;
    Globali::FiltroPers.clear();
    Lista &l = Lista::instance();
    l.Show();
    vb::ModalScript::reset();
    vb::ModalScript::push([](QWidget &w) {
        auto &d = dynamic_cast<ChedataX &>(w);
        d.sidtEdit1->setText(QStringLiteral("15/06/2026"));
        d.Command1_Click();
    });
    sw.measure([&] { l.SSCommand7_Click(); });
    closeWindows();
    qint64 sum = 0;
    db::Database d = db::openDatabase(Temporanei::percorso_tempz(), true);
    for (db::Recordset rs = d.openRecordset(QStringLiteral("select * from dati where tipo = 1")); !rs.eof(); rs.moveNext())
        sum += rs.value(QStringLiteral("to")).toString().toLongLong();
    d.close();
    return sum;
}

qint64 rawQueries(const bench::Run &run, bench::Stopwatch &sw)
{
    sqlite3 *h = openRawWithCollation(run.archive);
    qint64 sum = 0;
    const std::vector<std::string> rows = rowConditions();
    sw.measure([&] {
        sqlite3_stmt *s = nullptr;
        std::vector<qint64> total = bench::rawIds(h, "SELECT count(*) FROM schedap WHERE tipo = 1");
        (void)total;
        for (const std::string &cond : rows)
            for (int level = 3; level <= 7; ++level) {
                const std::string sql = std::string("SELECT count(*) FROM schedap WHERE tipo = 1 AND dataing <= '") +
                                        kDate + "' AND livello = " + std::to_string(level) + cond;
                sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr);
                if (sqlite3_step(s) == SQLITE_ROW)
                    sum += sqlite3_column_int64(s, 0);
                sqlite3_finalize(s);
            }
    });
    bench::closeRaw(h);
    return sum;
}

qint64 rawGroupBy(const bench::Run &run, bench::Stopwatch &sw)
{
    sqlite3 *h = openRawWithCollation(run.archive);
    qint64 sum = 0;
    sw.measure([&] {
        // One pass: every card's level and its category values, counted per combination; the bands are
        // then added up per row in memory.
        auto bandCase = [](const std::string &expr, const Band *bands, int n) {
            std::string c = "CASE";
            for (int i = 0; i < n; ++i) {
                c += " WHEN 1" + bandCondition(expr, bands[i]) + " THEN " + std::to_string(i);
            }
            return c + " ELSE -1 END";
        };
        const std::string sql = "SELECT livello, upper(sesso COLLATE NOCASE), provenienza, occupazione, settore, " +
                                bandCase(kMonths, kMonthBands, 8) + ", " + bandCase(kAge, kAgeBands, 9) +
                                ", count(*) FROM schedap WHERE tipo = 1 AND dataing <= '" + kDate +
                                "' AND livello BETWEEN 3 AND 7 GROUP BY 1, 2, 3, 4, 5, 6, 7";
        std::map<std::string, qint64> table;  // row key + level -> count
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            const int level = sqlite3_column_int(s, 0);
            const unsigned char *sex = sqlite3_column_text(s, 1);
            const qint64 n = sqlite3_column_int64(s, 7);
            const std::string lv = "/" + std::to_string(level);
            table["all" + lv] += n;
            if (sex)
                table[std::string("sex") + reinterpret_cast<const char *>(sex) + lv] += n;
            if (sqlite3_column_type(s, 2) != SQLITE_NULL)
                table["prov" + std::to_string(sqlite3_column_int(s, 2)) + lv] += n;
            if (sqlite3_column_type(s, 3) != SQLITE_NULL)
                table["occ" + std::to_string(sqlite3_column_int(s, 3)) + lv] += n;
            if (sqlite3_column_type(s, 4) != SQLITE_NULL)
                table["set" + std::to_string(sqlite3_column_int(s, 4)) + lv] += n;
            if (sqlite3_column_type(s, 5) != SQLITE_NULL && sqlite3_column_int(s, 5) >= 0)
                table["m" + std::to_string(sqlite3_column_int(s, 5)) + lv] += n;
            if (sqlite3_column_type(s, 6) != SQLITE_NULL && sqlite3_column_int(s, 6) >= 0)
                table["a" + std::to_string(sqlite3_column_int(s, 6)) + lv] += n;
        }
        sqlite3_finalize(s);
        // Only the codes the census has rows for.
        for (const auto &[key, n] : table) {
            const auto code = [&](const char *p, int hi) {
                const std::string k = key.substr(0, key.find('/'));
                if (k.rfind(p, 0) != 0)
                    return false;
                const int v = std::atoi(k.c_str() + std::strlen(p));
                return v >= 1 && v <= hi;
            };
            if (key.rfind("all/", 0) == 0 || key.rfind("sexH/", 0) == 0 || key.rfind("sexM/", 0) == 0 ||
                key[0] == 'm' || key[0] == 'a' || code("prov", 6) || code("occ", 9) || code("set", 3))
                sum += n;
        }
    });
    bench::closeRaw(h);
    return sum;
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes) {
        bench::add({QStringLiteral("census: 44 rows x 5 levels"), cards, layerCensus, rawQueries});
        bench::add({QStringLiteral("census: one GROUP BY (floor)"), cards, layerCensus, rawGroupBy});
    }
});

}  // namespace
