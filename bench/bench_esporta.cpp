// "Esporta Con Filtro" of every card: the real list window offscreen on the generated archive, no
// filter, and the main window's command with the file dialog answered: the model copied beside the new
// file, the cards in the list's order and the rows of the three registers copied into it, the file
// flushed and swapped in. Beside it plain SQLite does the same work as a careful engineer would: the
// model copied, its journal off and its indexes dropped, the archive attached, one INSERT ... SELECT per
// table in one transaction, the indexes built again after the rows, the file flushed once and renamed.

#include "bench/bench.h"

#include "list/Lista.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "common/Globali.h"
#include "shell/Main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>


namespace {

int nocase(void *, int n1, const void *a, int n2, const void *b)
{
    const int r = sqlite3_strnicmp(static_cast<const char *>(a), static_cast<const char *>(b), std::min(n1, n2));
    return r ? r : n1 - n2;
}

QString target(const bench::Run &run)
{
    return run.scratch + QStringLiteral(".export.mdb");
}

qint64 cards(const QString &archive)
{
    sqlite3 *h = bench::openRaw(archive);
    sqlite3_create_collation(h, "JETTEXT", SQLITE_UTF8, nullptr, nocase);
    qint64 n = 0;
    try {
        n = bench::rawCount(h, "SELECT count(*) FROM schedap");
    } catch (...) {
        bench::closeRaw(h);
        throw;
    }
    bench::closeRaw(h);
    return n;
}

qint64 layerExport(const bench::Run &run, bench::Stopwatch &sw)
{
    bench::prepareProgram();
    const QString model = vb::AppFile(QStringLiteral("model.mdp"));
    if (!QFile::exists(model))
        vb::FileCopy(QStringLiteral(NUVE_PROGRAM_DIR "/model.mdp"), model);
    Lista *l = Lista::existing();
    if (!l || l->Data1->databaseName() != run.archive) {
        Lista::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Globali::PercorsoDB = run.archive;
        l = &Lista::instance();
        l->Show();
    }
    l->Command1_Click();  // the filter bar cleared: every card
    const QString file = target(run);
    QFile::remove(file);
    vb::MsgBoxScript::reset();
    vb::FileDialogScript::push(file);
    sw.measure([&] { Main::instance().m_exp_FL_Click(); });
    const auto &log = vb::MsgBoxScript::log();
    if (log.size() != 1 || !log.first().prompt.endsWith(QStringLiteral(" >>> File Esportato con Successo!")))
        throw VbError(QStringLiteral("export: ") + (log.isEmpty() ? QStringLiteral("no message") : log.first().prompt));
    bench::agree(QStringLiteral("export %1").arg(run.archive), true, bench::tablesOf(file));
    const qint64 n = cards(file);
    QFile::remove(file);
    return n;
}

// The fields of a table after its key, as a list for a statement.
QByteArray fieldsAfterKey(sqlite3 *h, const char *table)
{
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(h, "SELECT name FROM pragma_table_info(?1) WHERE cid > 0 ORDER BY cid", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
    QByteArray out;
    while (sqlite3_step(s) == SQLITE_ROW)
        out += (out.isEmpty() ? "\"" : ", \"") + QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))) + "\"";
    sqlite3_finalize(s);
    return out;
}

qint64 rawExport(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString model = QStringLiteral(NUVE_PROGRAM_DIR "/model.mdp");
    const QString file = target(run);
    const QString work = file + QStringLiteral(".work");
    QFile::remove(file);
    QFile::remove(work);
    // The statements, written once (untimed): every field but the key, in the model's order.
    QByteArray sql = "BEGIN;";
    {
        sqlite3 *h = bench::openRaw(model);
        for (const char *t : {"schedap", "materiali", "locali", "pubblicazioni"}) {
            const QByteArray f = fieldsAfterKey(h, t);
            sql += QByteArray("INSERT INTO main.") + t + " (" + f + ") SELECT " + f + " FROM src." + t
                 + " WHERE id <> 0 ORDER BY id;";
        }
        bench::closeRaw(h);
        sql += "COMMIT;";
    }
    sw.measure([&] {
        vb::FileCopy(model, work);
        sqlite3 *h = bench::openRaw(work);
        sqlite3_create_collation(h, "JETTEXT", SQLITE_UTF8, nullptr, nocase);
        const QByteArray attach = "ATTACH DATABASE '" + QFile::encodeName(run.archive).replace("'", "''") + "' AS src";
        try {
            const std::vector<QByteArray> indexes = bench::rawBuildBegin(h);
            bench::rawExec(h, attach.constData());
            bench::rawExec(h, sql.constData());
            bench::rawBuildEnd(h, indexes);
        } catch (...) {
            bench::closeRaw(h);
            throw;
        }
        bench::closeRaw(h);
        bench::rawFlushAndRename(work, file);
    });
    bench::agree(QStringLiteral("export %1").arg(run.archive), false, bench::tablesOf(file));
    const qint64 n = cards(file);
    QFile::remove(file);
    return n;
}

const bench::Registrar reg([] {
    for (int n : bench::kArchiveSizes)
        bench::add({QStringLiteral("export with filter: every card"), n, layerExport, rawExport});
});

}  // namespace
