// The list's data-transfer sheet: its header from the grid's captions and the code boxes, its cards from
// the list's current query.
#include "list/Lista.h"

#include <QElapsedTimer>

#include "exchange/Trasferimento.h"
#include "platform/forms/msgbox.h"
#include "common/Lingue.h"

bool Lista::genereafoglio(const QString &nomefileXLS, qint16 numerorec, QProgressBar *prog, QLabel *testoxx)
{
    // The bar runs over five phases and starts at the first; the fase callback moves it through
    // the later ones as scriviFoglio reports them.
    prog->setMaximum(5);
    prog->setValue(1);
    // A count of -1 asks for the header alone: no cards are read, and the list is not refreshed
    // afterwards.
    const bool conSchede = numerorec != -1;
    try {
        Trasferimento::Intestazione testa;
        for (int i = 0; i < TDBGrid1->Columns().Count(); ++i)
            testa.colonne << qMakePair(TDBGrid1->Columns(i).DataField(), TDBGrid1->Columns(i).Caption());
        // The code lists come from the list's combos 1 onward, one for each coded field, all items
        // included; combo 0 (sex) is left out.
        for (int k = 1; k <= int(Trasferimento::CampiCodificati.size()); ++k) {
            QStringList voci;
            for (int v = 0; v < Combo1[k].count(); ++v)
                voci << Combo1[k].itemText(v);
            testa.codici << voci;
        }

        db::Recordset schede;
        if (conSchede) {
            // The list is read again so the sheet gets the current query's cards; the clone is
            // what gets walked, so the grid's own current row is not moved by the writing.
            Data_refresh();
            schede = Data1->recordset();
            if (schede.isNull())
                throw VbError(Lingue::traduci_testo(QStringLiteral("Le schede della lista non si possono leggere.")), 3000);
            schede = schede.clone();
        }

        // The label is repainted now and then: a repaint for every card would cost more than the card.
        QElapsedTimer orologio;
        orologio.start();
        // The last counts are kept so the final figure is shown even when the last callback came
        // within 100 ms of a repaint.
        int scritte = 0, totale = 0;
        Trasferimento::Avanzamento avanzamento;
        avanzamento.fase = [prog](int fase) { prog->setValue(fase); };
        avanzamento.schede = [&](int n, int tot) {
            scritte = n;
            totale = tot;
            // With 10000 cards written in 3 seconds, this gives about 30 repaints instead of
            // 10000.
            if (orologio.elapsed() >= 100) {
                orologio.restart();
                testoxx->setText(QStringLiteral("%1/%2").arg(n).arg(tot));
                testoxx->repaint();
            }
        };
        Trasferimento::scriviFoglio(nomefileXLS, testa, schede, numerorec > 0 ? numerorec : 0, avanzamento);
        if (scritte > 0) {
            testoxx->setText(QStringLiteral("%1/%2").arg(scritte).arg(totale));
            testoxx->repaint();
        }
    } catch (const std::exception &e) {
        // On failure the list is refreshed too, because the writing may have stopped with the list
        // away from its first card.
        if (conSchede)
            Data_refresh();
        vb::MsgBox(Lingue::traduci_testo(QStringLiteral("Non è stato possibile completare l'operazione")) +
                       QStringLiteral("\r") + QString::fromUtf8(e.what()),
                   vb::vbCritical, Lingue::traduci_testo(QStringLiteral("Errore!")));
        return false;
    }
    // The list shows its first card again.
    if (conSchede)
        Data_refresh();
    return true;
}
