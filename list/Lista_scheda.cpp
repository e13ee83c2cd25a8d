// The list and the card window: the card toggle, the grid's messages 12 (show the current card) and 17
// (lay the filter boxes out again), the header sort cycle, and the deletion of cards.
#include "list/Lista.h"

#include "cards/Scheda.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "shell/Globali.h"

using namespace Globali;

void Lista::TDBGrid1_Click() { TDBGrid1->PostMsg(12); }

void Lista::TDBGrid1_KeyDown(int KeyCode, int Shift)
{
    Q_UNUSED(Shift);
    if (KeyCode == 27) {
        Scheda::unload();
        return;
    }
    if (KeyCode != 18)
        TDBGrid1->PostMsg(12);
}

void Lista::TDBGrid1_PostEvent(int MsgId)
{
    if (MsgId == 12)
        mostraScheda();
    else if (MsgId == 17)
        Filtri_TX();
}

void Lista::TAscheda_Click() { mostraScheda(); }

void Lista::alzaScheda() { TAscheda->setChecked(false); }

void Lista::caricaScheda()
{
    Scheda &scheda = Scheda::instance();
    tryStep([&] { scheda.Text1[0].setFocus(); });
    // A card holding unsaved edits keeps the card it edits: it is shown again, not refilled.
    if (!SchedaModificata)
        tryStep([&] { scheda.carica_Dati(); });
    tryStep([&] { scheda.Show(); });
}

void Lista::mostraScheda()
{
    if (!TAscheda->isChecked()) {
        Scheda::unload();
        return;
    }
    tryStep([this] {
        if (!Data1->recordset().eof()) {
            caricaScheda();
        } else {
            Data2->setDatabaseName(Data1->databaseName());
            Data2->setRecordSource(QStringLiteral("select * from SCHEDAP"));
            Data2->refresh();
            if (Data2->recordset().eof()) {
                // An archive without cards: the card opens empty, ready for a new one.
                const bool modificata = SchedaModificata;
                caricaScheda();
                if (!modificata) {
                    Scheda::instance().Aggiungi_Click();
                    Scheda::instance().Command2_Click();
                }
            } else {
                Scheda::unload();
            }
        }
    });
    vb::DoEvents();
    TDBGrid1->setFocus();
}

void Lista::TDBGrid1_HeadClick(int ColIndex)
{
    if (ColIndex != ColOrdine) {
        ColOrdine = qint16(ColIndex);
        VersoOrdine = 1;
    } else if (VersoOrdine == 1) {
        VersoOrdine = 2;
    } else {
        ColOrdine = -1;
        VersoOrdine = 0;
    }
    filtro();
}

void Lista::SSCommand4_Click()
{
    if (TDBGrid1->SelBookmarks().Count() > 0) {
        alzaScheda();
        if (vb::MsgBox(msTesto[1].text(), vb::vbYesNo + vb::vbQuestion, msTesto[0].text()) == vb::vbYes)
            multiCAnce();
        return;
    }
    if (listaVuota())
        return;
    alzaScheda();
    db::Recordset rs = Data1->recordset();
    QString nome, cognome;
    tryStep([&] { nome = rs.value(QStringLiteral("nome")).toString(); });
    tryStep([&] { cognome = rs.value(QStringLiteral("Cognome")).toString(); });
    const QString domanda = msTesto[2].text() + nome + QStringLiteral(" ") + cognome + QStringLiteral("?");
    if (vb::MsgBox(domanda, vb::vbYesNo + vb::vbQuestion, msTesto[0].text()) != vb::vbYes)
        return;
    try {
        rs.deleteRecord();
    } catch (const std::exception &e) {
        vb::ShowError(e);
        return;
    }
    tryStep([&] {
        rs.moveNext();
        if (rs.bof())
            rs.moveNext();
        if (rs.eof())
            rs.movePrevious();
    });
}

// Walks the selected rows of the grid, making each current in turn, and runs `passo` with the copy of
// the list and the id of the row; all the writes of the walk are made together or not at all.
static bool percorriSelezione(Lista &lista, const std::function<void(db::Database &)> &prima,
                              const std::function<void(db::Recordset &)> &passo)
{
    db::Database archivio;
    try {
        archivio = lista.Data1->database();
        archivio.beginTrans();
    } catch (const std::exception &e) {
        vb::ShowError(e);
        return false;
    }
    try {
        if (prima)
            prima(archivio);
        db::Recordset copia;
        tryStep([&] { copia = lista.Data1->recordset().clone(); });
        for (const qint64 segno : lista.TDBGrid1->SelBookmarks().list()) {
            QVariant id;
            if (!tryStep([&] {
                    lista.TDBGrid1->setBookmark(segno);
                    vb::DoEvents();
                    id = lista.TDBGrid1->Columns(lista.colonnaID()).Value();
                }))
                continue;
            if (id.isNull() || copia.isNull())
                continue;
            if (!tryStep([&] { copia.findFirst(QStringLiteral("id = ") + QString::number(id.toLongLong())); }))
                continue;
            if (!copia.noMatch())
                passo(copia);
        }
        archivio.commitTrans();
        return true;
    } catch (const std::exception &e) {
        tryStep([&] { archivio.rollback(); });
        vb::ShowError(e);
        return false;
    }
}

void Lista::multiCAnce()
{
    percorriSelezione(*this, nullptr, [](db::Recordset &copia) { copia.deleteRecord(); });
    Data_refresh();
}

void Lista::multiSelzione()
{
    percorriSelezione(
        *this, [](db::Database &archivio) { archivio.execute(QStringLiteral("UPDATE schedap SET doppio=0")); },
        [](db::Recordset &copia) {
            copia.edit();
            copia.setValue(QStringLiteral("doppio"), true);
            copia.update();
        });
    Data_refresh();
}
