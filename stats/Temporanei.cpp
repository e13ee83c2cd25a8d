#include "stats/Temporanei.h"

#include "platform/db/db.h"
#include "platform/runtime/files.h"

namespace Temporanei {

namespace {

struct Campo {
    const char *nome;
    int tipo;
    int dimensione;
};

// The general sort order, code page 1252.
const QString kLocale = QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0");

void crea(const QString &percorso, std::initializer_list<Campo> campi)
{
    db::Database d = db::createDatabase(percorso, kLocale);
    try {
        db::TableDef t(QStringLiteral("Dati"));
        for (const Campo &c : campi)
            t.appendField(db::createField(QString::fromLatin1(c.nome), c.tipo, c.dimensione));
        d.appendTableDef(t);
    } catch (...) {
        // No half-made file stays behind (colle.mdb would otherwise be kept as it is for good).
        tryStep([&] { d.close(); });
        tryStep([&] { vb::Kill(percorso); });
        throw;
    }
    d.close();
}

void elimina(const QString &percorso)
{
    if (vb::FileExists(percorso))
        vb::Kill(percorso);  // refused (70) while a window holds the file: the old file stays
}

}  // namespace

void crea_tempz(const QString &percorso)
{
    elimina(percorso);
    crea(percorso, {
        {"testo", db::dbText, 20}, {"l3", db::dbText, 20},  {"l4", db::dbText, 20},
        {"l5", db::dbText, 20},    {"l6", db::dbText, 20},  {"l7", db::dbText, 20},
        {"to", db::dbText, 20},    {"xl3", db::dbText, 20}, {"xl4", db::dbText, 20},
        {"xl5", db::dbText, 20},   {"xl6", db::dbText, 20}, {"xl7", db::dbText, 20},
        {"xto", db::dbText, 20},   {"tipo", db::dbInteger, 0}, {"filtro", db::dbMemo, 0},
    });
}

void crea_tempX(const QString &percorso)
{
    elimina(percorso);
    crea(percorso, {
        {"Nome", db::dbText, 70},        {"consiglio", db::dbText, 30}, {"l1", db::dbDouble, 0},
        {"l2", db::dbDouble, 0},         {"l3", db::dbDouble, 0},       {"l4", db::dbDouble, 0},
        {"l5", db::dbDouble, 0},         {"l6", db::dbDouble, 0},       {"locali", db::dbDouble, 0},
        {"pubblicazioni", db::dbDouble, 0}, {"tiratura", db::dbDouble, 0}, {"aderenti", db::dbDouble, 0},
        {"Consigliin", db::dbText, 255}, {"paese", db::dbInteger, 0},   {"paeseN", db::dbText, 40},
        {"cittaa", db::dbText, 40},
    });
}

void crea_colle(const QString &percorso)
{
    if (vb::FileExists(percorso))
        return;
    crea(percorso, {
        {"Paese", db::dbText, 20}, {"npaese", db::dbInteger, 0}, {"importo", db::dbDouble, 0},
        {"numero", db::dbDouble, 0},
    });
}

QString percorso_tempz() { return vb::AppFile(QStringLiteral("tempz.mdb")); }

}  // namespace Temporanei
