#include "stats/Temporanei.h"

#include <QFile>
#include <QFileInfo>

#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "platform/runtime/vb.h"

namespace Temporanei {

namespace {

struct Campo {
    const char *nome;
    int tipo;
    int dimensione;
};

// The general sort order, code page 1252.
const QString kLocale = QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0");

// Writes a new file with these bytes; false, with nothing left behind, when it cannot.
bool copiaModello(const QString &percorso, const QByteArray &modello)
{
    if (modello.isEmpty() || vb::FileExists(percorso))
        return false;
    QFile f(percorso);
    if (!f.open(QIODevice::NewOnly) || f.write(modello) != modello.size() || !f.flush()) {
        f.close();
        f.remove();
        return false;
    }
    f.close();
    return true;
}

void crea(const QString &percorso, std::initializer_list<Campo> campi, QByteArray *modello = nullptr)
{
    // A scratch database rebuilt at every run is the same empty file every time: after the first one of
    // the program's run it is written from a copy of it, which takes a fraction of building it.
    if (modello && copiaModello(percorso, *modello))
        return;
    db::Database d = db::createDatabase(percorso, kLocale);
    try {
        db::TableDef t(QStringLiteral("Dati"));
        for (const Campo &c : campi)
            t.appendField(db::createField(QString::fromLatin1(c.nome), c.tipo, c.dimensione));
        // The table and the description of its fields written to the disk once.
        db::WriteTransaction scrittura(d);
        d.appendTableDef(t);
        scrittura.commit();
    } catch (...) {
        // No half-made file stays behind (colle.mdb would otherwise be kept as it is for good).
        tryStep([&] { d.close(); });
        tryStep([&] { vb::Kill(percorso); });
        throw;
    }
    d.close();
    if (modello) {
        QFile f(percorso);
        *modello = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
}

// A folder the user cannot write (the program installed by another user) is said once, with the
// folder and the reason, before anything is tried there.
void richiediCartella(const QString &percorso)
{
    const QFileInfo info(percorso);
    const QString rifiuto = vb::FolderWriteRefusal(info.absolutePath());
    if (!rifiuto.isEmpty())
        throw VbError(QStringLiteral("Impossibile creare il file di lavoro '%1': %2.").arg(info.fileName(), rifiuto),
                      vb::ErrPathFileAccess);
}

void elimina(const QString &percorso)
{
    if (vb::FileExists(percorso))
        vb::Kill(percorso);  // refused (70) while a window holds the file: the old file stays
}

}  // namespace

void crea_tempz(const QString &percorso)
{
    static QByteArray modello;
    richiediCartella(percorso);
    elimina(percorso);
    crea(percorso, {
        {"testo", db::dbText, 20}, {"l3", db::dbText, 20},  {"l4", db::dbText, 20},
        {"l5", db::dbText, 20},    {"l6", db::dbText, 20},  {"l7", db::dbText, 20},
        {"to", db::dbText, 20},    {"xl3", db::dbText, 20}, {"xl4", db::dbText, 20},
        {"xl5", db::dbText, 20},   {"xl6", db::dbText, 20}, {"xl7", db::dbText, 20},
        {"xto", db::dbText, 20},   {"tipo", db::dbInteger, 0}, {"filtro", db::dbMemo, 0},
    }, &modello);
}

void crea_tempX(const QString &percorso)
{
    static QByteArray modello;
    richiediCartella(percorso);
    elimina(percorso);
    crea(percorso, {
        {"Nome", db::dbText, 70},        {"consiglio", db::dbText, 30}, {"l1", db::dbDouble, 0},
        {"l2", db::dbDouble, 0},         {"l3", db::dbDouble, 0},       {"l4", db::dbDouble, 0},
        {"l5", db::dbDouble, 0},         {"l6", db::dbDouble, 0},       {"locali", db::dbDouble, 0},
        {"pubblicazioni", db::dbDouble, 0}, {"tiratura", db::dbDouble, 0}, {"aderenti", db::dbDouble, 0},
        {"Consigliin", db::dbText, 255}, {"paese", db::dbInteger, 0},   {"paeseN", db::dbText, 40},
        {"cittaa", db::dbText, 40},
    }, &modello);
}

void crea_colle(const QString &percorso)
{
    if (vb::FileExists(percorso))
        return;
    richiediCartella(percorso);
    crea(percorso, {
        {"Paese", db::dbText, 20}, {"npaese", db::dbInteger, 0}, {"importo", db::dbDouble, 0},
        {"numero", db::dbDouble, 0},
    });
}

QString percorso_tempz() { return vb::AppFile(QStringLiteral("tempz.mdb")); }

void richiedi_cartella(const QString &percorso) { richiediCartella(percorso); }

}  // namespace Temporanei
