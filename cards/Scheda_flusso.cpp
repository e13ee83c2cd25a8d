// The person card as a whole: new card, confirm with its checks and duplicate test, cancel, delete,
// moving through the list, the blinking confirm button, the message panel, and leaving the card.
#include "cards/Scheda.h"

#include <QApplication>
#include <QKeyEvent>

#include "cards/Scheda_p.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/CasellaCodice.h"
#include "common/Globali.h"
#include "common/Lingue.h"

using namespace Globali;
using namespace scheda;

// ---- new card --------------------------------------------------------------------------------------

void Scheda::Aggiungi_Click()
{
    vb::setForeColor(Aggiungi, kVerde);
    // The personal fields go; postcode, city, occupation text, orientatore, city and district of
    // activity, country, origin, council and kind stay for the next card.
    setTesto(0, QString());
    setTesto(1, QString());
    Combo1[0].setCurrentIndex(-1);
    svuotaData(&sidtEdit1[0]);
    for (int i : {2, 3, 4, 7, 8, 9, 14})
        setTesto(i, QString());
    Bista->setChecked(false);
    svuotaData(&sidtEdit1[1]);
    for (int i : {2, 3, 4})
        Combo1[i].setCurrentIndex(-1);
    setTesto(16, QString());
    tryStep([this] { Text1[0].setFocus(); });
}

// ---- confirm ---------------------------------------------------------------------------------------

void Scheda::Tasto1_Click()
{
    // A confirm that comes while this one runs (a click or a key let through while it waits for the
    // archive) is not started: this one saves the card.
    vb::ReentryGuard salvando(m_salvando);
    if (!salvando)
        return;
    // The council code is checked as leaving its box checks it: the access key (Alt+C) confirms
    // without leaving the box. (A code stored as it is, in a box the user never entered, is not.)
    if (QWidget *focus = QApplication::focusWidget(); focus && (focus == TEXT17 || TEXT17->isAncestorOf(focus))
        && !codiceTEXT17->LostFocus())
        return;
    if (!controlla())
        return;

    const bool nuova = isNuova();
    // The card must still have its record in the list it came from (or, new, the list of its archive).
    Lista *lista = listaDellaScheda();
    bool corrente = false;
    if (lista)
        tryStep([&] {
            db::Recordset rs = lista->Data1->recordset();
            corrente = !rs.isNull() && !rs.eof() && !rs.bof();
        });
    // Without its list (the main window closed it) the card is still saved into its own archive, by its
    // id, and then closes.
    const bool senzaLista = !lista && !archivioScheda.isEmpty() && (nuova || !idScheda.isNull());
    if (!senzaLista && (!lista || (!nuova && (!corrente || idScheda.isNull())))) {
        mess_CO(msTesto[3].text());
        return;
    }

    // Duplicate test: a new card is compared with every card, an existing one with every other card.
    bool doppio = false;
    try {
        const qint16 anno = qint16(vb::CInt(vb::Val(testo(16))));
        doppio = Doppio(testo(1), testo(0), testo(8), anno, nuova ? 0.0 : idScheda.toDouble());
    } catch (const std::exception &e) {
        NoVaiSUTUTTI();
        vb::ShowError(e);
        VaiSUTUTTI();
        return;
    }
    if (doppio) {
        hide();
        vb::Sleep(0);
        const int risposta = vb::MsgBox(QStringLiteral("Nominativo già inserito Vuoi proseguire?"),
                                        vb::vbYesNo + vb::vbQuestion, QStringLiteral("Attenzione"));
        VaiSUTUTTI();
        if (risposta == vb::vbNo)
            return;
    }

    // A new card becomes a row together with its fields; an edited card is written back.
    if ((nuova || SchedaModificata) && !Salva_Dati())
        return;

    vb::setForeColor(Aggiungi, kRossoScuro);
    if (senzaLista) {
        m_salvando = false;  // done: the card may go
        Unload();
        return;
    }
    // Keep the saved card in the list whatever its filter, make it current and load it again.
    const QString id = vb::Str(idScheda.toLongLong());
    QPointer<Lista> l(lista);
    tryStep([&] { l->filtro(QStringLiteral(" or id =") + id); });
    tryStep([&] { l->Data_refresh(); });
    tryStep([&] { l->Data1->recordset().findFirst(QStringLiteral("id =") + id); });
    tryStep([&] { l->TDBGrid1_Click(); });
}

bool Scheda::controlla()
{
    // 1. The required boxes, and the council at every index.
    static const QList<int> facoltative = {3, 4, 5, 7, 8, 9, 14};
    for (int i = 0; i <= 17; ++i) {
        QWidget *box = casella(i);
        const bool vuota = box && box->isVisibleTo(this) && testo(i).isEmpty() && !facoltative.contains(i);
        if (TEXT17->currentText().isEmpty() || vuota) {
            mess_CO(QStringLiteral("MANCAN0 DATI ESSENZIALI"));
            tryStep([&] { casella(i)->setFocus(); });
            return false;
        }
    }
    // 2. The birth year: between 100 and 14 years ago, both included.
    const double anno = vb::Val(testo(16));
    const int oggi = vb::Today().year();
    if (anno > oggi - 14 || anno < oggi - 100) {
        mess_CO(msTesto[5].text());
        Text1[16].setFocus();
        return false;
    }
    // 3. The entry date, hidden or not, is a date when anything is typed in it, and not after today.
    if (!dataVuota(&sidtEdit1[1]) && !haData(&sidtEdit1[1])) {
        mess_CO(Label1[18].text() + QStringLiteral(" ") + msTesto[5].text());
        if (sidtEdit1[1].isVisibleTo(this))
            sidtEdit1[1].setFocus();
        return false;
    }
    QDate ingresso;
    if (haData(&sidtEdit1[1], &ingresso) && ingresso > vb::Today()) {
        mess_CO(msTesto[5].text());
        if (sidtEdit1[1].isVisibleTo(this))
            sidtEdit1[1].setFocus();
        return false;
    }
    // 4. Every visible list has an entry chosen.
    for (int i = 0; i <= 5; ++i) {
        if (Combo1[i].isVisibleTo(this) && Combo1[i].currentIndex() < 0) {
            mess_CO(msTesto[4].text());
            Combo1[i].setFocus();
            return false;
        }
    }
    // 5. A STRUTTURA card has an entry date.
    if (sidtEdit1[1].isVisibleTo(this) && !haData(&sidtEdit1[1])) {
        mess_CO(msTesto[5].text());
        sidtEdit1[1].setFocus();
        return false;
    }
    return true;
}

bool Scheda::Doppio(const QString &XXNome, const QString &XXcognome, const QString &XXtel, qint16 XXannon,
                    double bid)
{
    QString sql = QStringLiteral("select * from schedap where") + QStringLiteral(" nome = ") + vb::SqlQuote(XXNome) +
                  QStringLiteral(" and cognome = ") + vb::SqlQuote(XXcognome) + QStringLiteral(" and tel = ") +
                  vb::SqlQuote(XXtel) + QStringLiteral(" and annon = ") + vb::CStrNum(XXannon);
    if (bid != 0)
        sql += QStringLiteral(" and id <>") + vb::Str(bid);
    db::Database archivio = db::openDatabase(archivioScheda, true);
    db::Recordset rs = archivio.openRecordset(sql, db::RecordsetType::Snapshot);
    const bool trovato = !rs.eof();
    rs.close();
    archivio.close();
    return trovato;
}

// ---- cancel, delete, moving ------------------------------------------------------------------------

void Scheda::Tasto2_Click()
{
    // A record that cannot be read now leaves the card as it is, edits and new-card mode included.
    if (!carica_Dati())
        return;
    vb::setForeColor(Aggiungi, kRossoScuro);
    Lista *lista = Lista::existing();
    bool fine = true;
    if (lista)
        tryStep([&] { fine = lista->Data1->recordset().eof(); });
    if (fine) {
        SchedaModificata = false;
        Unload();
    }
}

void Scheda::SSCommand1x_Click()
{
    // A new card is not in the archive yet: deleting it only drops it.
    if (isNuova()) {
        Tasto2_Click();
        return;
    }
    Lista *lista = listaDellaScheda();
    if (!lista || idScheda.isNull())
        return;
    db::Recordset rs;
    QString cognome, nome;
    // The list stands on the card's own record, and the question names that record.
    const bool trovato = tryStep([&] {
        rs = lista->Data1->recordset();
        if (rs.eof() || rs.bof())
            throw VbError(QString());
        if (rs.value(QStringLiteral("id")) != idScheda) {
            rs.findFirst(QStringLiteral("id =") + vb::Str(idScheda.toLongLong()));
            if (rs.noMatch())
                throw VbError(QString());
        }
        cognome = rs.value(QStringLiteral("cognome")).toString();
        nome = rs.value(QStringLiteral("nome")).toString();
    });
    if (!trovato)
        return;

    NoVaiSUTUTTI();
    const int risposta = vb::MsgBox(msTesto[1].text() + cognome + QStringLiteral(" ") + nome + QStringLiteral("' ?"),
                                    vb::vbYesNo + vb::vbQuestion, msTesto[0].text());
    if (risposta != vb::vbYes) {
        VaiSUTUTTI();
        return;
    }
    try {
        rs.deleteRecord();
    } catch (const std::exception &e) {
        vb::ShowError(e);
        VaiSUTUTTI();
        return;
    }
    // The edits belonged to the deleted card.
    SchedaModificata = false;
    // The card that follows, or the one before when the last went.
    tryStep([&] { rs.moveNext(); });
    tryStep([&] { rs.movePrevious(); });
    tryStep([&] {
        if (rs.bof())
            rs.moveNext();
    });
    bool fine = true;
    tryStep([&] { fine = rs.eof(); });
    if (fine) {
        tryStep([&] { lista->Data_refresh(); });
        tryStep([&] { fine = lista->Data1->recordset().eof(); });
        if (fine) {
            Unload();
            return;
        }
    }
    // The deleted card is no record: when the next cannot be read yet (the archive held by another
    // copy), the card stands for none, empty and unedited, with the word in its panel; a move or a
    // click on a row of the list loads one once the archive is free.
    if (!carica_Dati())
        svuotaScheda();
    VaiSUTUTTI();
}

void Scheda::Tasto_Click(int Index)
{
    if (SchedaModificata) {
        mess_CO(msTesto[2].text());
        return;
    }
    Lista *lista = Lista::existing();
    if (!lista)
        return;
    tryStep([&] {
        db::Recordset rs = lista->Data1->recordset();
        switch (Index) {
        case 0:
            rs.moveFirst();
            break;
        case 1:
            rs.movePrevious();
            if (rs.bof())
                rs.moveNext();
            break;
        case 2:
            rs.moveNext();
            if (rs.eof())
                rs.movePrevious();
            break;
        case 3:
            rs.moveLast();
            break;
        }
    });
    tryStep([&] { lista->TDBGrid1->PostMsg(12); });
}

// ---- edited state ----------------------------------------------------------------------------------

void Scheda::Timer1_Timer()
{
    if (m_inMessaggio)
        return;
    Lista *lista = Lista::existing();
    if (SchedaModificata) {
        if (lista)
            lista->TDBGrid1->setEnabled(false);
        vb::setForeColor(Tasto1, coloreTesto(Tasto1) == kVerdeChiaro ? kVerde : kVerdeChiaro);
    } else {
        vb::setForeColor(Tasto1, kRossoScuro);
        if (lista)
            lista->TDBGrid1->setEnabled(true);
    }
}

void Scheda::mess_CO(const QString &Scritta)
{
    // While the message blinks nothing else of the program runs: clicks and keys wait.
    vb::ReentryGuard guardia(m_inMessaggio);
    if (!guardia)
        return;
    Messa->show();
    Messa->raise();
    MESSatt->setText(Scritta);
    vb::Beep();
    for (int i = 1; i <= 5; ++i) {
        vb::setForeColor(MESSatt, kGrigioChiaro);
        MESSatt->repaint();
        vb::Sleep(100);
        vb::setForeColor(MESSatt, kGiallo);
        MESSatt->repaint();
        vb::Sleep(100);
    }
    Messa->hide();
    tryStep([this] { activateWindow(); });
}

// ---- leaving the card ------------------------------------------------------------------------------

void Scheda::Command1_Click() { Unload(); }

void Scheda::Form_KeyDown(int KeyCode, int Shift)
{
    Q_UNUSED(Shift);
    if (KeyCode == 27)
        Unload();
}

void Scheda::Form_Unload(bool &cancel)
{
    tryStep([this] {
        vb::WriteAnsiLines(vb::AppFile(QStringLiteral("scheda.cfg")),
                           {vb::Str(vb::pixelsToTwipsY(y())), vb::Str(vb::pixelsToTwipsX(x()))});
    });
    if (m_salvando) {
        // The confirm is under way (waiting for the archive): the card stays until it has ended.
        cancel = true;
        return;
    }
    if (SchedaModificata && m_scritturaFallita) {
        // Edits an archive that takes no writes can never store: the user is told, and they go with the card.
        NoVaiSUTUTTI();
        vb::MsgBox(Lingue::traduci_testo(QStringLiteral(
                       "Le modifiche della scheda non si sono potute registrare: la scheda si chiude senza di esse.")),
                   vb::vbExclamation, msTesto[0].text());
        SchedaModificata = false;
        m_scritturaFallita = false;
    }
    if (SchedaModificata) {
        mess_CO(msTesto[2].text());
        tryStep([this] { activateWindow(); });
        cancel = true;
        return;
    }
    liberaLista();
}

void Scheda::liberaLista()
{
    if (Lista *lista = Lista::existing())
        lista->TDBGrid1->setEnabled(true);
}

void Scheda::Form_Deactivate()
{
    // Another window of the program took over while the card holds edits: the card takes it back.
    // Message boxes and dialogs shown over the card are not that.
    if (!SchedaModificata || m_inMessaggio || !isVisible() || QApplication::activeModalWidget())
        return;
    QWidget *attiva = QApplication::activeWindow();
    if (!attiva || attiva == this || !dynamic_cast<vb::FormInterface *>(attiva))
        return;
    tryStep([this] {
        mess_CO(msTesto[2].text());
        activateWindow();
        raise();
    });
}

void Scheda::changeEvent(QEvent *event)
{
    vb::Form::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        QTimer::singleShot(0, this, [this] { Form_Deactivate(); });
}
