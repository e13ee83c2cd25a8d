// The text dump's entry points and the progress step they share: the writer and the reader of the file
// live in exchange/dump.cpp.
#include "common/Archivi.h"
#include "common/Globali.h"

#include "exchange/dump.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"
#include "platform/runtime/vb.h"
#include "common/Lingue.h"
#include "shell/Progresso.h"

#include <QPointer>

namespace Globali {

namespace {

// Steps taken since the progress window last showed its count. Between repaints the steps are only
// counted: setting the bar's value costs as much as writing a row. The window shows them all at its
// next repaint, when anything else has set its bar or label meanwhile, and when a dump routine ends.
struct Passi {
    QPointer<Progresso> finestra;
    int inSospeso = 0;
    int valore = 0;  // the bar's value and the label's text as last set here
    QString testo;
} passi;

void mostraPassi(Progresso &p)
{
    const int n = passi.inSospeso;
    passi.inSospeso = 0;
    // Each step: back to 0 when one more would pass the maximum, then one more.
    int v = p.Vai->value();
    const auto imposta = [&](int x) {
        if (x >= p.Vai->minimum() && x <= p.Vai->maximum())
            v = x;
    };
    for (int i = 0; i < n; ++i) {
        if (v + 1 > p.Vai->maximum())
            imposta(0);
        imposta(v + 1);
    }
    p.Vai->setValue(v);
    // The count is kept in the label itself: the number its text begins with.
    p.Label1->setText(vb::CStrNum(vb::Val(p.Label1->text()) + n) + QStringLiteral(" - Progress"));
    passi.valore = p.Vai->value();
    passi.testo = p.Label1->text();
}

// Shows the steps still counted only, when the routine that took them ends.
struct PassiMostratiAllaFine {
    ~PassiMostratiAllaFine()
    {
        if (passi.finestra && passi.inSospeso > 0) {
            Progresso &p = *passi.finestra;
            for (QWidget *w : {static_cast<QWidget *>(p.Vai), static_cast<QWidget *>(p.Label1)})
                w->setUpdatesEnabled(true);
            mostraPassi(p);
        }
    }
};

} // namespace

void avanza_progresso()
{
    Progresso &p = Progresso::instance();
    if (passi.finestra != &p)
        passi = Passi{&p};
    ++passi.inSospeso;
    // The bar and the count are set at most every 50 ms, when the window repaints and yields, so that
    // the rows do not wait on the screen.
    const bool ora = p.cadenza.due();
    const bool cambiata = p.Vai->value() != passi.valore || !p.Label1->text().isSharedWith(passi.testo);
    if (!ora && !cambiata)
        return;
    for (QWidget *w : {static_cast<QWidget *>(p.Vai), static_cast<QWidget *>(p.Label1)})
        if (w->updatesEnabled() != ora)
            w->setUpdatesEnabled(ora);
    mostraPassi(p);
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
    PassiMostratiAllaFine mostra;
    exchange::scriviDump(archivio, file);
}

bool importa_testo(const QString &file, const std::function<bool(const QStringList &tabelle)> &chiedi)
{
    importa_testo_riepilogo.clear();
    importa_testo_rinuncia = false;
    const QString tmp = vb::AppFile(QStringLiteral("tmp.mdb"));
    // The import window may still hold the last one.
    if (vb::FileInUse(tmp))
        vb::Raise(vb::ErrPermissionDenied);
    // A scratch archive made anew at every read: the model's copy is filled beside tmp.mdb, as a new
    // file is (its indexes after its rows), and swapped in whole. Noted like every replacement, so that
    // what a kill leaves goes at the next start.
    vb::SwapFile nuovo(tmp, vb::SwapFile::Noted);
    Archivi::copiaModello(nuovo);
    bool letto = false;
    {
        db::Database d = db::openNewFile(nuovo.workPath());
        db::ClosedOnExit chiudi(d);
        PassiMostratiAllaFine mostra;
        try {
            letto = exchange::leggiDump(file, d, importa_testo_riepilogo, chiedi);
        } catch (const exchange::DumpNonLetto &) {
            importa_testo_rinuncia = true;
        }
        d.close();
    }
    // A file that is no dump, or one the user chose not to read, leaves the model's copy, as ever.
    Archivi::sostituisci(nuovo);
    return letto;
}

} // namespace Globali
