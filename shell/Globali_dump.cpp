// The text dump's entry points and the progress step they share: the writer and the reader of the file
// live in exchange/dump.cpp.
#include "shell/Globali.h"

#include "exchange/dump.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/runtime/files.h"
#include "platform/runtime/vb.h"
#include "shell/Lingue.h"
#include "shell/Progresso.h"

namespace Globali {

void avanza_progresso()
{
    Progresso &p = Progresso::instance();
    // The bar and the count move at every step; the window repaints and yields at most every 50 ms,
    // so that the rows do not wait on the screen.
    const bool ora = p.cadenza.due();
    for (QWidget *w : {static_cast<QWidget *>(p.Vai), static_cast<QWidget *>(p.Label1)})
        if (w->updatesEnabled() != ora)
            w->setUpdatesEnabled(ora);
    if (p.Vai->value() + 1 > p.Vai->maximum())
        p.Vai->setValue(0);
    p.Vai->setValue(p.Vai->value() + 1);
    p.Label1->setText(vb::CStrNum(vb::Val(p.Label1->text()) + 1) + QStringLiteral(" - Progress"));
    if (!ora)
        return;
    p.Label1->repaint();
    vb::DoEvents();
}

void esporta_testo(const QString &archivio, const QString &file)
{
    // Swapping the dump in over the archive itself would wipe it.
    if (vb::SameFile(archivio, file))
        throw VbError(Lingue::traduci_testo(QStringLiteral("Il file scelto è l'archivio stesso: %1")).arg(file));
    exchange::scriviDump(archivio, file);
}

bool importa_testo(const QString &file)
{
    importa_testo_riepilogo.clear();
    const QString tmp = vb::AppFile(QStringLiteral("tmp.mdb"));
    vb::FileCopy(vb::AppFile(QStringLiteral("model.mdp")), tmp);
    db::Database d = db::openDatabase(tmp);
    db::ClosedOnExit chiudi(d);
    return exchange::leggiDump(file, d, importa_testo_riepilogo);
}

} // namespace Globali
