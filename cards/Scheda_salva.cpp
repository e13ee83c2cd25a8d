// Saving the person card into its record.
#include "cards/Scheda.h"

#include "cards/Scheda_p.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "shell/Globali.h"

using namespace Globali;
using namespace scheda;

bool Scheda::Salva_Dati()
{
    const bool nuova = isNuova();
    if (!nuova && idScheda.isNull())
        return false;

    try {
        // The card's own archive: the list's connection while the list shows it, otherwise one of its own.
        Lista *lista = listaDellaScheda();
        db::Database archivio = lista ? lista->Data1->database() : db::openDatabase(archivioScheda);
        db::WriteTransaction transazione(archivio);

        // The record the card was loaded from, found by its id; a new card is a new row.
        db::Recordset rs = archivio.openRecordset(
            QStringLiteral("select * from schedap where id = ") +
            (nuova ? QStringLiteral("0") : vb::CStrNum(idScheda.toLongLong())));
        if (nuova)
            rs.addNew();
        else
            rs.edit();  // a record that is gone fails here

        auto posizione = [](const QComboBox &c) { return c.currentIndex() + 1; };
        rs.setValue(QStringLiteral("tipo"), isStruttura() ? 1 : 2);
        rs.setValue(QStringLiteral("cognome"), testo(0));
        rs.setValue(QStringLiteral("nome"), testo(1));
        const int sesso = Combo1[0].currentIndex();
        rs.setValue(QStringLiteral("sesso"), sesso == 0   ? QStringLiteral("H")
                                             : sesso == 1 ? QStringLiteral("M")
                                                          : QString(QLatin1String("")));
        // The birth date (`datan`) has no box on the card: the stored one is kept.
        rs.setValue(QStringLiteral("indirizzo"), testo(2));
        rs.setValue(QStringLiteral("ncivic"), testo(3));
        rs.setValue(QStringLiteral("appartamento"), testo(4));
        rs.setValue(QStringLiteral("paese"), posizione(Combo1[1]));
        rs.setValue(QStringLiteral("cap"), testo(5));
        rs.setValue(QStringLiteral("citta"), testo(6));
        rs.setValue(QStringLiteral("email"), testo(7));
        rs.setValue(QStringLiteral("tel"), testo(8));
        rs.setValue(QStringLiteral("fax"), testo(9));
        rs.setValue(QStringLiteral("occupazioneE"), testo(10));
        rs.setValue(QStringLiteral("orientatore"), testo(11));
        rs.setValue(QStringLiteral("cittaA"), testo(12));
        rs.setValue(QStringLiteral("quartiere"), testo(13));
        rs.setValue(QStringLiteral("osservazioni"), testo(14));
        rs.setValue(QStringLiteral("istanze"), Bista->isChecked() ? 1 : 0);
        rs.setValue(QStringLiteral("dataing"), valoreData(&sidtEdit1[1]));
        rs.setValue(QStringLiteral("livello"), posizione(Combo1[2]));
        rs.setValue(QStringLiteral("settore"), posizione(Combo1[3]));
        rs.setValue(QStringLiteral("occupazione"), posizione(Combo1[4]));
        rs.setValue(QStringLiteral("provenienza"), posizione(Combo1[5]));
        rs.setValue(QStringLiteral("annon"), testo(16));
        rs.setValue(QStringLiteral("consiglio"), TEXT17->currentText());
        rs.update();
        if (nuova) {
            rs.setBookmark(rs.lastModified());
            idScheda = rs.value(QStringLiteral("id"));
        }
        rs.close();
        transazione.commit();
    } catch (const std::exception &e) {
        if (nuova)
            idScheda = QVariant();
        // The card keeps what the user typed and stays edited.
        NoVaiSUTUTTI();
        vb::ShowError(e);
        VaiSUTUTTI();
        return false;
    }
    SchedaModificata = false;
    liberaLista();
    return true;
}
