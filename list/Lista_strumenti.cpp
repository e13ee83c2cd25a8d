// The list's toolbar: the registers, the structure history, the mass change, printing, the census and
// the general statistics, each shown modally over the list.
#include "list/Lista.h"

#include "cards/Sch_Mat.h"
#include "cards/Sch_Pub.h"
#include "cards/Sch_loc.h"
#include "history/TotStru.h"
#include "list/ModificaCAMPI.h"
#include "list/Xstampa.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "stats/Censimento.h"
#include "stats/GenSTAT.h"

using namespace Globali;

void Lista::SSCommand1_Click()
{
    // The card toggle is released first, so that the card window is unloaded and does not stay
    // over the modal window.
    alzaScheda();
    Sch_loc::instance().Show(vb::vbModal);
}

void Lista::SSCommand2_Click()
{
    alzaScheda();
    Sch_Pub::instance().Show(vb::vbModal);
}

void Lista::SSCommand3_Click()
{
    alzaScheda();
    Sch_Mat::instance().Show(vb::vbModal);
}

void Lista::Stat_Click()
{
    alzaScheda();
    TotStru::instance().Show(vb::vbModal);
}

void Lista::SSCommand6_Click()
{
    alzaScheda();
    Xstampa::instance().Show(vb::vbModal);
}

void Lista::SSCommand7_Click()
{
    // Census and statistics refuse an empty list and say so with the list's message text 3.
    if (listaVuota()) {
        vb::MsgBox(msTesto[3].text(), vb::vbOKOnly, msTesto[0].text());
        return;
    }
    alzaScheda();
    Censimento::esegui(*this);
}

void Lista::SSCommand8_Click()
{
    if (listaVuota()) {
        vb::MsgBox(msTesto[3].text(), vb::vbOKOnly, msTesto[0].text());
        return;
    }
    alzaScheda();
    GenSTAT::instance().Show(vb::vbModal);
}

void Lista::SSCommand5_Click()
{
    ModificaCAMPI &modifica = ModificaCAMPI::instance();
    db::DataControl *DataX = modifica.DataX;
    try {
        DataX->setDatabaseName(Data1->databaseName());
        // With rows selected, multiSelzione first marks exactly those cards (doppio = -1, every
        // other card 0) in one transaction, and the window then reads its set by that mark; if the
        // marking fails the window is unloaded without being shown.
        if (TDBGrid1->SelBookmarks().Count() > 0) {
            // Without the marks of the selection the window would work on older marks.
            if (!multiSelzione()) {
                ModificaCAMPI::unload();
                return;
            }
            // The set keeps the list's sort: the same column and direction that filtro uses.
            QString ordine;
            if (ColOrdine != -1) {
                ordine = QStringLiteral(" Order By ") + TDBGrid1->Columns(ColOrdine).DataField();
                if (VersoOrdine == 2)
                    ordine += QStringLiteral(" desc");
            }
            DataX->setRecordSource(QStringLiteral("select * from SCHEDAP where doppio = -1") + ordine);
        } else {
            // Without a selection the window works on the list's own query, filter and order
            // included.
            DataX->setRecordSource(Data1->recordSource());
        }
        DataX->refresh();
        db::Recordset rs = DataX->recordset();
        // An empty set closes the window before it is shown.
        if (rs.eof()) {
            ModificaCAMPI::unload();
            return;
        }
        // Moving to the last row first makes recordCount cover the whole set, not just the rows
        // read so far; moveFirst then puts the grid back on the first card.
        rs.moveLast();
        modifica.RecordT->setText(QStringLiteral("N. ") + vb::CStrNum(rs.recordCount()) + QStringLiteral(" ") +
                                  Lingue::traduci_testo(QStringLiteral("Record")));
        rs.moveFirst();
    } catch (const std::exception &e) {
        vb::ShowError(e);
        ModificaCAMPI::unload();
        return;
    }
    modifica.Show(vb::vbModal);
    // When the modal window closes, the list is read again so that it shows the changed fields.
    Data_refresh();
}
