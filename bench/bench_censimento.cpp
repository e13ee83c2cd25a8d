// The structure census over the whole generated archive (no list filter, counting date 15/06/2026): the
// list's census button as the program runs it on the list shown and painted (date dialog confirmed, 44
// category rows, the counts through the database layer, tempz.mdb written, the view shown).
// Beside it plain SQLite reads the counted cards once and keeps the 38 x 5 counters in memory (the month
// and age bands worked out with SQLite's own functions); a second case puts the census beside the same
// counting queries run one by one. Every side answers the sum of the counts of all counted rows.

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
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);  // the list on the screen before the button is clicked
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

// The careful plain side: the counted cards read once (their level and the values the rows test), the
// 38 x 5 counters kept in memory.
qint64 rawOnePass(const bench::Run &run, bench::Stopwatch &sw)
{
    sqlite3 *h = openRawWithCollation(run.archive);
    qint64 sum = 0;
    sw.measure([&] {
        (void)bench::rawIds(h, "SELECT count(*) FROM schedap WHERE tipo = 1");
        const std::string sql = "SELECT livello, sesso, provenienza, occupazione, settore, " + kMonths + ", " + kAge +
                                " FROM schedap WHERE tipo = 1 AND dataing <= '" + kDate +
                                "' AND livello BETWEEN 3 AND 7";
        // rows: all, H, M, provenienza 1-6, occupazione 1-9, 8 month bands, 9 age bands, settore 1-3
        qint64 counts[38][5] = {};
        const auto in = [](const Band &b, qint64 v) { return (b.lo < 0 || v >= b.lo) && (b.hi < 0 || v <= b.hi); };
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            if (sqlite3_column_type(s, 0) != SQLITE_INTEGER)
                continue;
            const int l = sqlite3_column_int(s, 0) - 3;
            qint64(*c)[5] = counts;
            ++c[0][l];
            const auto *sex = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
            if (sex && sqlite3_column_bytes(s, 1) == 1) {
                if (sex[0] == 'H' || sex[0] == 'h')
                    ++c[1][l];
                else if (sex[0] == 'M' || sex[0] == 'm')
                    ++c[2][l];
            }
            const auto code = [&](int col, int first, int hi) {
                if (sqlite3_column_type(s, col) != SQLITE_INTEGER)
                    return;
                const qint64 v = sqlite3_column_int64(s, col);
                if (v >= 1 && v <= hi)
                    ++c[first + v - 1][l];
            };
            code(2, 3, 6);
            code(3, 9, 9);
            code(4, 35, 3);
            if (sqlite3_column_type(s, 5) != SQLITE_NULL) {
                const qint64 m = sqlite3_column_int64(s, 5);
                for (int b = 0; b < 8; ++b)
                    if (in(kMonthBands[b], m))
                        ++c[18 + b][l];
            }
            if (sqlite3_column_type(s, 6) != SQLITE_NULL) {
                const qint64 a = sqlite3_column_int64(s, 6);
                for (int b = 0; b < 9; ++b)
                    if (in(kAgeBands[b], a))
                        ++c[26 + b][l];
            }
        }
        sqlite3_finalize(s);
        for (const auto &row : counts)
            for (qint64 n : row)
                sum += n;
    });
    bench::closeRaw(h);
    return sum;
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes) {
        bench::add({QStringLiteral("census: 44 rows x 5 levels"), cards, layerCensus, rawOnePass});
        bench::add({QStringLiteral("census: beside 190 plain queries"), cards, layerCensus, rawQueries});
    }
});

}  // namespace
