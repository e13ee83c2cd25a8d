// The list and the card window: the card toggle, the grid's messages 12 (show the current card) and 17
// (lay the filter boxes out again), the header sort cycle, and the deletion of cards.
#include "list/Lista.h"

#include <QApplication>

#include <algorithm>

#include "cards/Scheda.h"
#include "platform/db/transaction.h"
#include "platform/forms/archivewait.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"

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
    // Never inside a wait for the archive (a load of the card waiting for it, say) nor under the code
    // that waited: a read on the connection that waits is refused there, and its failure would take the
    // list back under the load that waits. The moves made meanwhile count once, when the wait is over:
    // the card then follows the list's current row, unless it shows it already (the load that waited
    // read it, or, stopped, took the list back to the card's record).
    if (vb::archiveWaitNotOver()) {
        if (!m_schedaRimandata) {
            m_schedaRimandata = true;
            vb::afterArchiveWait(this, QString(), [this] {
                m_schedaRimandata = false;
                Scheda *scheda = Scheda::existing();
                if (!TAscheda->isChecked() || !scheda || !scheda->isVisible()
                    || !scheda->mostraRiga(Data1->recordset()))
                    mostraScheda();
            });
        }
        return;
    }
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
    // The grid keeps the keys, so that the arrow keys move the card along; a card holding edits, or a
    // dialog open over the program, keeps the window it has.
    if (!SchedaModificata && TDBGrid1->isVisible() && !QApplication::activeModalWidget())
        tryStep([this] { TDBGrid1->window()->activateWindow(); });
    TDBGrid1->setFocus();
}

void Lista::TDBGrid1_HeadClick(int ColIndex)
{
    // A sort the archive refused leaves the sort as it was: the next click goes on from the order shown.
    const qint16 primaColonna = ColOrdine, primoVerso = VersoOrdine;
    if (ColIndex != ColOrdine) {
        ColOrdine = qint16(ColIndex);
        VersoOrdine = 1;
    } else if (VersoOrdine == 1) {
        VersoOrdine = 2;
    } else {
        ColOrdine = -1;
        VersoOrdine = 0;
    }
    if (!filtro()) {
        ColOrdine = primaColonna;
        VersoOrdine = primoVerso;
    }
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

// The ids of the rows selected in the grid, in the order of the selection, read from a copy of the list
// so that the grid's current row does not move.
static QList<qint64> idSelezionati(Lista &lista)
{
    QList<qint64> ids;
    db::Recordset copia;
    if (!tryStep([&] { copia = lista.Data1->recordset().clone(); }) || copia.isNull())
        return ids;
    // With the counter as its first field a row's key is its id, and the rows need not be read.
    bool perChiave = false;
    tryStep([&] { perChiave = copia.fieldDef(0).autoIncrement; });
    const QList<qint64> segni = lista.TDBGrid1->SelBookmarks().list();
    ids.reserve(segni.size());
    for (const qint64 segno : segni) {
        tryStep([&] {
            if (perChiave) {
                ids << copia.keyOf(segno);
                return;
            }
            copia.setBookmark(segno);
            const QVariant id = copia.value(QStringLiteral("id"));
            if (!id.isNull())
                ids << id.toLongLong();
        });
    }
    return ids;
}

// Runs `prima` (when given), then `comando` followed by " WHERE id IN (...)" over the selected cards, a
// few hundred ids a statement, all in one transaction: every card is written or none. A failure is
// shown to the user and answers false.
static bool scriviSelezione(Lista &lista, const QString &prima, const QString &comando)
{
    const QList<qint64> ids = idSelezionati(lista);
    try {
        db::Database archivio = lista.Data1->database();
        db::WriteTransaction transazione(archivio);
        if (!prima.isEmpty())
            archivio.execute(prima);
        constexpr qsizetype kPerIstruzione = 500;
        for (qsizetype da = 0; da < ids.size(); da += kPerIstruzione) {
            QString elenco;
            const qsizetype a = std::min(ids.size(), da + kPerIstruzione);
            for (qsizetype k = da; k < a; ++k) {
                if (k > da)
                    elenco += u',';
                elenco += QString::number(ids[k]);
            }
            archivio.execute(comando + QStringLiteral(" WHERE id IN (") + elenco + QStringLiteral(")"));
        }
        transazione.commit();
        return true;
    } catch (const std::exception &e) {
        vb::ShowError(e);
        return false;
    }
}

void Lista::multiCAnce()
{
    scriviSelezione(*this, QString(), QStringLiteral("DELETE * FROM schedap"));
    Data_refresh();
}

bool Lista::multiSelzione()
{
    const bool fatto = scriviSelezione(*this, QStringLiteral("UPDATE schedap SET doppio=0"),
                                       QStringLiteral("UPDATE schedap SET doppio=-1"));
    Data_refresh();
    return fatto;
}
