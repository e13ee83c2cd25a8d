// The list's multiple selection on a fresh copy of the 100,000-card archive: 20,000 rows selected in the
// real list window (every fifth row), then the marking handed to the mass change (`multiSelzione`:
// every mark cleared, the selected cards marked, the list queried again) and the deletion of the
// selected cards (`multiCAnce`: the cards deleted, the list queried again). Beside each, SQLite runs
// the plain statements in one transaction (`UPDATE`/`DELETE ... WHERE id IN (...)` with the 20,000 ids
// written out) and fetches the ids of the list again.

#include "bench/bench.h"
#include "platform/db/native.h"

#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/forms/msgbox.h"
#include "common/Globali.h"

#include <QCoreApplication>

#include <sqlite3.h>

namespace {

constexpr int kEvery = 5;  // one row in five: 20,000 of 100,000

void closeList()
{
    Lista::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

qint64 countOf(const QString &archive, const char *sql)
{
    return bench::rawCount(archive, sql);
}

// The list open on a fresh copy with every fifth row selected.
Lista &listWithSelection(const bench::Run &run)
{
    bench::prepareProgram();
    closeList();
    Globali::PercorsoDB = bench::freshCopy(run);
    Lista &l = Lista::instance();
    l.Show();
    db::Recordset c = l.Data1->recordset().clone();
    for (int k = 0; !c.eof(); c.moveNext(), ++k)
        if (k % kEvery == 0)
            l.TDBGrid1->SelBookmarks().Add(c.bookmark());
    return l;
}

qint64 layerSelection(const bench::Run &run, bench::Stopwatch &sw, bool mark)
{
    Lista &l = listWithSelection(run);
    vb::MsgBoxScript::reset();
    sw.measure([&] {
        if (mark)
            l.multiSelzione();
        else
            l.multiCAnce();
    });
    closeList();
    return mark ? countOf(Globali::PercorsoDB, "SELECT count(*) FROM schedap WHERE doppio = -1")
                : 100000 - countOf(Globali::PercorsoDB, "SELECT count(*) FROM schedap NOT INDEXED");
}

qint64 rawSelection(const bench::Run &run, bench::Stopwatch &sw, bool mark)
{
    const QString copy = bench::freshCopy(run);
    // Deleting touches the council index, built on the layer's text collation: the statements run on a
    // connection of the layer, straight through SQLite.
    db::Database conn = db::openDatabase(copy);
    sqlite3 *h = db::NativeAccess::handle(conn);
    QByteArray ids;
    const std::vector<qint64> all = bench::rawIds(h, "SELECT id FROM schedap WHERE id <> 0");
    for (size_t k = 0; k < all.size(); k += kEvery) {
        if (!ids.isEmpty())
            ids += ',';
        ids += QByteArray::number(all[k]);
    }
    const QByteArray sql = mark ? "BEGIN; UPDATE schedap SET doppio = 0; UPDATE schedap SET doppio = -1 WHERE id IN (" +
                                      ids + "); COMMIT"
                                : "BEGIN; DELETE FROM schedap WHERE id IN (" + ids + "); COMMIT";
    sw.measure([&] {
        sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr);
        (void)bench::rawIds(h, "SELECT id FROM schedap WHERE id <> 0");
    });
    conn.close();
    return mark ? countOf(copy, "SELECT count(*) FROM schedap WHERE doppio = -1")
                : 100000 - countOf(copy, "SELECT count(*) FROM schedap NOT INDEXED");
}

const bench::Registrar reg([] {
    bench::add({QStringLiteral("selection: mark 20,000 rows"), 100000,
                [](const bench::Run &run, bench::Stopwatch &sw) { return layerSelection(run, sw, true); },
                [](const bench::Run &run, bench::Stopwatch &sw) { return rawSelection(run, sw, true); }});
    bench::add({QStringLiteral("selection: delete 20,000 rows"), 100000,
                [](const bench::Run &run, bench::Stopwatch &sw) { return layerSelection(run, sw, false); },
                [](const bench::Run &run, bench::Stopwatch &sw) { return rawSelection(run, sw, false); }});
});

}  // namespace
