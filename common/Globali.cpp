#include "common/Globali.h"

#include "platform/db/db.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/runtime/vb.h"
#include "common/Lingue.h"

#include <functional>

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

const QVector<CasellaScheda> &caselle_scheda()
{
    static const QVector<CasellaScheda> caselle = {
        {0, "cognome", 40},       {1, "nome", 40},          {2, "indirizzo", 40}, {3, "ncivic", 5},
        {4, "appartamento", 10},  {5, "cap", 10},           {6, "citta", 40},     {7, "email", 40},
        {8, "tel", 40},           {9, "fax", 40},           {10, "occupazioneE", 40},
        {11, "orientatore", 40},  {12, "cittaA", 40},       {13, "quartiere", 40},
    };
    return caselle;
}

namespace {

// Gives every card box's field at least the box's length; a field that refuses is skipped.
void allargaCampi(db::TableDef &t)
{
    for (const CasellaScheda &c : caselle_scheda()) {
        tryStep([&] {
            const int i = t.fieldIndex(QString::fromLatin1(c.campo));
            if (i >= 0 && t.field(i).type == db::dbText && t.field(i).size < c.lunghezza)
                t.setSize(i, c.lunghezza);
        });
    }
}

// Opens PercorsoDB into `d` and runs `passi` on its schedap; false when either cannot be reached. The
// caller closes `d`.
bool cambiaSchedap(db::Database &d, const std::function<void(db::TableDef &)> &passi)
{
    try {
        d = db::openDatabase(PercorsoDB);
        db::TableDef t = d.tableDef(QStringLiteral("SCHEDAP"));
        passi(t);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace

bool allarga_schedap()
{
    db::Database d;
    const bool risultato = cambiaSchedap(d, allargaCampi);
    tryStep([&] { d.close(); });
    return risultato;
}

bool aggiorna_schedap()
{
    db::Database d;
    const bool risultato = cambiaSchedap(d, [](db::TableDef &t) {
        // From here on a failing step is skipped: the field may already be there.
        tryStep([&] { t.appendField(db::createField(QStringLiteral("doppio"), db::dbBoolean)); });
        for (int i = 1; i <= t.fieldCount() - 1; ++i)
            tryStep([&] { t.setAllowZeroLength(i, true); });
        allargaCampi(t);
    });
    // A database that failed to open fails to close as well: the caller sees that error.
    d.close();
    return risultato;
}

bool impostazioni_scrivibili()
{
    static bool detto = false;
    const QString rifiuto = vb::FolderWriteRefusal(vb::AppPath());
    if (rifiuto.isEmpty()) {
        detto = false;
        return true;
    }
    if (!detto) {
        detto = true;
        vb::MsgBox(Lingue::traduci_testo(QStringLiteral(
                       "Le impostazioni (colonne dell'elenco, archivi recenti, lingua) non si possono salvare:"))
                       + QLatin1Char(' ') + rifiuto + QLatin1Char('.'),
                   vb::vbExclamation, vb::programTitle());
    }
    return false;
}

} // namespace Globali
