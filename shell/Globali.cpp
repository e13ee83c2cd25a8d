#include "shell/Globali.h"

#include "platform/db/db.h"

namespace Globali {

QString campi_schedap()
{
    QString risultato;
    db::Database d;
    tryStep([&] {
        d = db::openDatabase(PercorsoDB);
        const db::TableDef t = d.tableDef(QStringLiteral("schedap"));
        const int n = t.fieldCount();
        for (int i = 9; i <= n - 1; ++i)
            risultato += t.field(i).name;
    });
    // A database that failed to open fails to close as well: the caller sees that error.
    d.close();
    return risultato;
}

bool aggiorna_schedap()
{
    bool risultato = false;
    db::Database d;
    try {
        d = db::openDatabase(PercorsoDB);
        db::TableDef t = d.tableDef(QStringLiteral("SCHEDAP"));
        // From here on a failing step is skipped: the field may already be there.
        tryStep([&] { t.appendField(db::createField(QStringLiteral("doppio"), db::dbBoolean)); });
        for (int i = 1; i <= t.fieldCount() - 1; ++i)
            tryStep([&] { t.setAllowZeroLength(i, true); });
        risultato = true;
    } catch (const std::exception &) {
    }
    d.close();
    return risultato;
}

} // namespace Globali
