/*
 * Answers whether a path may receive a new archive and builds that archive over its target.
 * destinazione tries its reasons in a fixed order (source, then an archive held open, then the
 * model) and stops at the first match, so a path that is both the source and the open archive
 * reports Sorgente. Every comparison goes through stessoFile, that is vb::SameFile. copiaModello
 * fills the work file of a vb::SwapFile from the model, and sostituisci commits that swap file and
 * answers its setAside().
 */
#include "common/Archivi.h"

#include <QDir>

#include "common/Globali.h"
#include "common/Lingue.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"

namespace Archivi {

bool stessoFile(const QString &a, const QString &b)
{
    return vb::SameFile(a, b);
}

QString modello()
{
    return vb::AppFile(QStringLiteral("model.mdp"));
}

bool eIlModello(const QString &percorso)
{
    return stessoFile(percorso, modello());
}

bool inUso(const QString &percorso)
{
    if (stessoFile(percorso, Globali::PercorsoDB))
        return true;
    // archivioMostrato stays an empty std::function until the list window sets it, and calling it
    // empty would throw std::bad_function_call, so it is tested before the call.
    return archivioMostrato && stessoFile(percorso, archivioMostrato());
}

Rifiuto destinazione(const QString &percorso, const QString &sorgente)
{
    if (stessoFile(percorso, sorgente))
        return Rifiuto::Sorgente;
    if (inUso(percorso))
        return Rifiuto::InUso;
    if (eIlModello(percorso))
        return Rifiuto::Modello;
    return Rifiuto::Nessuno;
}

QString testoModello()
{
    return Lingue::traduci_testo(QStringLiteral("Il file scelto è il modello degli archivi: "));
}

QString testoInUso()
{
    return Lingue::traduci_testo(QStringLiteral("Stai usando ora il file: "));
}

void copiaModello(const vb::SwapFile &nuovo)
{
    const QString da = modello();
    QFile sorgente(da);
    try {
        vb::OpenSource(sorgente);
    } catch (const VbError &e) {
        // Keeps the error number and adds the model's path on a line of its own.
        throw VbError(e.description() + QStringLiteral("\n") + da, e.number());
    }
    // Straight into the work file, as private as the archive it replaces from its first byte; what
    // cannot be written is said with the archive's name and the reason.
    vb::CopyIntoWork(sorgente, nuovo);
}

QString sostituisci(vb::SwapFile &nuovo)
{
    nuovo.commit();
    return nuovo.setAside();
}

QString avvisoConservato(const QString &conservato)
{
    return Lingue::traduci_testo(QStringLiteral(
               "L'archivio sostituito aveva un ripristino in sospeso che non si è potuto completare: "
               "è stato conservato, con il suo file di ripristino, come:"))
           + QStringLiteral("\n") + QDir::toNativeSeparators(conservato);
}

}  // namespace Archivi
