// The real list window on the generated archives: opening it (the list query, the record count, the
// council list, the first screen painted) and refreshing it after one control of its filter bar is set
// (begins-with box, contains box, a council alone, a whole council, entry date, code combo). Beside it
// plain SQLite fetches the same ids and the first screen of rows, with its own functions.

#include "bench/bench.h"

#include "list/Lista.h"
#include "common/Globali.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

namespace {

constexpr int kScreenRows = 30;

void closeList()
{
    Lista::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Paints the grid once: the rows of the first screen are read as the user would see them.
void paintFirstScreen(Lista &l)
{
    (void)l.TDBGrid1->viewport()->grab();
}

qint64 listCount(Lista &l)
{
    db::Recordset c = l.Data1->recordset().clone();
    if (c.eof())
        return 0;
    c.moveLast();
    return c.recordCount();
}

// The list open on this archive, its filter bar cleared.
Lista &openList(const QString &archive)
{
    bench::prepareProgram();
    Lista *l = Lista::existing();
    if (!l || l->Data1->databaseName() != archive) {
        closeList();
        Globali::PercorsoDB = archive;
        l = &Lista::instance();
        l->Show();
    }
    l->Command1_Click();
    return *l;
}

qint64 layerOpen(const bench::Run &run, bench::Stopwatch &sw)
{
    bench::prepareProgram();
    closeList();
    Globali::PercorsoDB = run.archive;
    Lista *l = nullptr;
    sw.measure([&] {
        l = &Lista::instance();
        l->Show();
        paintFirstScreen(*l);
    });
    return listCount(*l);
}

void rawScreen(sqlite3 *h, const std::vector<qint64> &ids)
{
    bench::RawRows rows(h, "schedap");
    for (size_t i = 0; i < std::min<size_t>(ids.size(), kScreenRows); ++i)
        rows.read(ids[i]);
}

qint64 rawOpen(const bench::Run &run, bench::Stopwatch &sw)
{
    qint64 count = 0;
    sw.measure([&] {
        sqlite3 *h = bench::openRaw(run.archive);
        const std::vector<qint64> ids = bench::rawIds(h, "SELECT id FROM schedap WHERE id <> 0");
        count = qint64(ids.size());
        rawScreen(h, ids);
        (void)bench::rawIds(h, "SELECT count(*) FROM (SELECT DISTINCT consiglio COLLATE NOCASE FROM schedap "
                               "ORDER BY consiglio COLLATE NOCASE)");
        bench::closeRaw(h);
    });
    return count;
}

struct Step {
    const char *name;
    std::function<void(Lista &)> prepare;  // untimed: the switches the step needs
    std::function<void(Lista &)> set;      // timed: the control the user sets
    const char *raw;
};

const Step kSteps[] = {
    {"Lista: begins-with box", [](Lista &l) { l.SSCheck1->setChecked(false); },
     [](Lista &l) { l.Text1[1].setText(QStringLiteral("ROS")); },
     "SELECT id FROM schedap WHERE (id <> 0 AND cognome LIKE 'ROS%')"},
    {"Lista: contains box", [](Lista &l) { l.SSCheck1->setChecked(true); },
     [](Lista &l) { l.Text1[8].setText(QStringLiteral("MILANO")); },
     "SELECT id FROM schedap WHERE (id <> 0 AND citta LIKE '%MILANO%')"},
    {"Lista: one council", [](Lista &l) { l.SSCheck2->setChecked(false); },
     [](Lista &l) { l.TEXT17->setCurrentIndex(l.TEXT17->findText(QStringLiteral("3-12-ROMA"))); },
     "SELECT id FROM schedap WHERE (id <> 0 AND consiglio = '3-12-ROMA' COLLATE NOCASE)"},
    {"Lista: whole council", [](Lista &l) { l.SSCheck2->setChecked(true); },
     [](Lista &l) { l.TEXT17->setCurrentIndex(l.TEXT17->findText(QStringLiteral("ROMA"))); },
     "SELECT id FROM schedap WHERE (id <> 0 AND (substr(consiglio, -5) = '-ROMA' COLLATE NOCASE"
     " OR consiglio = 'ROMA' COLLATE NOCASE))"},
    {"Lista: entry date", [](Lista &l) { l.SegnoX->setText(QStringLiteral(">")); },
     [](Lista &l) { l.Bdata->setText(QStringLiteral("01/01/2020")); },
     "SELECT id FROM schedap WHERE (id <> 0 AND dataing > '2020-01-01' AND tipo = 1)"},
    {"Lista: code combo", [](Lista &) {}, [](Lista &l) { l.Combo1[2].setCurrentIndex(3); },
     "SELECT id FROM schedap WHERE (id <> 0 AND livello = 3 AND tipo = 1)"},
};

qint64 layerStep(const bench::Run &run, bench::Stopwatch &sw, const Step &step)
{
    Lista &l = openList(run.archive);
    step.prepare(l);
    sw.measure([&] {
        step.set(l);
        paintFirstScreen(l);
    });
    return listCount(l);
}

qint64 rawStep(const bench::Run &run, bench::Stopwatch &sw, const char *sql)
{
    qint64 count = 0;
    sqlite3 *h = bench::openRaw(run.archive);
    sw.measure([&] {
        const std::vector<qint64> ids = bench::rawIds(h, sql);
        count = qint64(ids.size());
        rawScreen(h, ids);
    });
    bench::closeRaw(h);
    return count;
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes) {
        bench::add({QStringLiteral("Lista: open, first screen"), cards, layerOpen, rawOpen});
        for (const Step &s : kSteps) {
            const Step *step = &s;
            bench::add({QString::fromUtf8(s.name), cards,
                        [step](const bench::Run &run, bench::Stopwatch &sw) { return layerStep(run, sw, *step); },
                        [step](const bench::Run &run, bench::Stopwatch &sw) { return rawStep(run, sw, step->raw); }});
        }
    }
});

}  // namespace
