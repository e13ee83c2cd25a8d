// The mass change of one field over every card of the archive: the real window opened from the list
// (no filter, no selection), the city chosen and a new value typed, then "ATTIVA!" confirmed and timed:
// the set read again, every card written row by row inside one transaction, the grid refreshed and the
// count reported. Beside it plain SQLite runs the one UPDATE that does the same work.

#include "bench/bench.h"

#include "list/Lista.h"
#include "list/ModificaCAMPI.h"
#include "platform/forms/forms.h"
#include "platform/forms/msgbox.h"
#include "common/Globali.h"

#include <QCoreApplication>

#include <sqlite3.h>

namespace {

const char kValue[] = "ZZ MODIFICA";

void unloadWindows()
{
    ModificaCAMPI::unload();
    Lista::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

qint64 changedCards(const QString &archive)
{
    return bench::rawCount(archive,
                           (QByteArray("SELECT count(*) FROM schedap WHERE citta COLLATE BINARY = '") + kValue + "'").constData());
}

qint64 layerMassChange(const bench::Run &run, bench::Stopwatch &sw)
{
    bench::prepareProgram();
    unloadWindows();
    Globali::PercorsoDB = bench::freshCopy(run);
    Lista &l = Lista::instance();
    l.Show();
    vb::MsgBoxScript::reset();
    vb::ModalScript::push([&sw](QWidget &w) {
        auto &m = dynamic_cast<ModificaCAMPI &>(w);
        m.Combo1->setCurrentIndex(m.Combo1->findText(QStringLiteral("Citta:10")));
        m.List3->setEditText(QString::fromLatin1(kValue));
        vb::MsgBoxScript::push(vb::vbYes);
        sw.measure([&] { m.Command1_Click(); });
        m.Unload();
    });
    l.SSCommand5_Click();
    unloadWindows();
    vb::MsgBoxScript::reset();
    return changedCards(Globali::PercorsoDB);
}

qint64 rawMassChange(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString copy = bench::freshCopy(run);
    sqlite3 *h = bench::openRaw(copy);
    const QByteArray sql = QByteArray("BEGIN; UPDATE schedap SET citta = '") + kValue + "' WHERE id <> 0; COMMIT";
    sw.measure([&] { sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr); });
    bench::closeRaw(h);
    return changedCards(copy);
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes)
        bench::add({QStringLiteral("mass change: one field, every card"), cards, layerMassChange, rawMassChange});
});

}  // namespace
