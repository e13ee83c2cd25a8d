// The single fields of the person card while the user types: what marks the card edited, Enter that
// moves on, upper-casing, the birth-year box, the orientatore drop-down with its incremental search,
// the council box, the new-value marker and dragging the window.
#include "cards/Scheda.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <functional>

#include "cards/Scheda_p.h"
#include "platform/db/db.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/keys.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/CasellaCodice.h"

using namespace Globali;
using namespace scheda;

// ---- events that mark the card edited ---------------------------------------------------------------

// The program's own filling of the boxes (loading a record) is not an edit.
void Scheda::Text1_Change(int Index)
{
    if (!m_caricando)
        SchedaModificata = true;
    if (Index == 11)
        cerca_N();
}

void Scheda::TEXT17_Change()
{
    if (!m_caricando)
        SchedaModificata = true;
    NUOVO->hide();
    const QString codice = TEXT17->currentText();
    // A council the archive does not hold yet (letter case aside) is marked new; an empty box is not.
    if (!codice.isEmpty() && TEXT17->findText(codice, Qt::MatchFixedString) < 0)
        NUOVO->show();
}

void Scheda::TEXT17_Click()
{
    if (!m_caricando)
        SchedaModificata = true;
}
void Scheda::Combo1_Click(int Index)
{
    Q_UNUSED(Index);
    if (!m_caricando)
        SchedaModificata = true;
}
void Scheda::sidtEdit1_Change(int Index)
{
    Q_UNUSED(Index);
    if (!m_caricando)
        SchedaModificata = true;
}
void Scheda::Bista_Click()
{
    if (!m_caricando)
        SchedaModificata = true;
}

// ---- keys and focus ---------------------------------------------------------------------------------

void Scheda::posaNuovo(QWidget *sopra)
{
    // The marker's bottom edge on the box's top edge; its left stays.
    NUOVO->move(NUOVO->x(), sopra->mapTo(this, QPoint(0, 0)).y() - NUOVO->height());
    NUOVO->raise();
}

void Scheda::Text1_GotFocus(int Index)
{
    QWidget *box = casella(Index);
    posaNuovo(box);
    // The whole text selected; after a click the selection is made once the click has placed the cursor.
    auto seleziona = [this, Index] {
        if (Index == 14)
            Osservazioni->selectAll();
        else if (Text1.exists(Index))
            Text1[Index].selectAll();
    };
    seleziona();
    QTimer::singleShot(0, box, seleziona);
    if (Index == 11)
        carica_listaXX();
}

void Scheda::Text1_KeyPress(int Index, int &KeyAscii)
{
    KeyAscii = vb::UCaseChar(QChar(KeyAscii)).unicode();
    if (KeyAscii == 13) {
        if (Index == 11 && List1->currentRow() >= 0) {
            setTesto(11, List1->currentItem()->text());
            List1->hide();
        }
        vb::SendTabLater();
    }
    if (Index == 16) {
        // Digits and the full stop only, with Backspace and Ctrl+Backspace.
        const QChar c(KeyAscii);
        const bool cifra = c >= u'0' && c <= u'9';
        if (!cifra && c != u'.' && KeyAscii != 8 && KeyAscii != 127)
            KeyAscii = 0;
    }
}

void Scheda::Text1_KeyDown(int Index, int &KeyCode, int Shift)
{
    Q_UNUSED(Shift);
    if (KeyCode != 38 && KeyCode != 40)
        return;
    if (Index != 11 && List1->count() > 0)
        return;
    const int ultima = List1->count() - 1;
    const int k = List1->currentRow();
    if (KeyCode == 38)
        List1->setCurrentRow(k <= 0 ? ultima : k - 1);
    else if (ultima >= 0)
        List1->setCurrentRow(k < 0 || k >= ultima ? 0 : k + 1);
    KeyCode = 0;
}

void Scheda::Text1_LostFocus(int Index)
{
    List1->hide();
    NUOVO->hide();
    if (Index == 16)
        setTesto(16, vb::CStrNum(vb::Val(testo(16))));
}

void Scheda::TEXT17_GotFocus() { posaNuovo(TEXT17); }

void Scheda::TEXT17_KeyPress(int &KeyAscii)
{
    if (KeyAscii == 32)
        KeyAscii = u'-';
    if (QStringLiteral(";,.:_!£$%&/()= ").contains(QChar(KeyAscii)))
        KeyAscii = 0;
}

void Scheda::Combo1_KeyPress(int Index, int &KeyAscii)
{
    Q_UNUSED(Index);
    if (KeyAscii == 13)
        vb::SendTabLater();
}

void Scheda::sidtEdit1_GotFocus(int Index)
{
    QLineEdit *edit = &sidtEdit1[Index];
    auto seleziona = [edit] { edit->setSelection(0, edit->displayText().size()); };
    seleziona();
    QTimer::singleShot(0, edit, seleziona);
}

void Scheda::sidtEdit1_KeyPress(int Index, int &KeyAscii)
{
    Q_UNUSED(Index);
    if (KeyAscii == 13)
        vb::SendTabLater();
}

bool Scheda::filtraTasto(QObject *watched, QKeyEvent *event)
{
    int KeyCode = vb::vbKeyCode(event);
    const int Shift = vb::vbShiftState(event->modifiers());
    // The form sees every key first.
    if (KeyCode == 27) {
        Form_KeyDown(KeyCode, Shift);
        return true;
    }
    // Tab moves the focus and reaches no key handler.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        return false;

    const int testoIdx = watched == Osservazioni ? 14 : Text1.indexOf(watched);
    if (testoIdx >= 0 && KeyCode != 0) {
        Text1_KeyDown(testoIdx, KeyCode, Shift);
        if (KeyCode == 0)
            return true;  // the key is removed
    }
    if (event->text().size() != 1)
        return false;
    const int tipo = event->text().at(0).unicode();
    int KeyAscii = tipo;
    std::function<void(const QString &)> inserisci;
    if (testoIdx >= 0) {
        Text1_KeyPress(testoIdx, KeyAscii);
        inserisci = [this, testoIdx](const QString &s) {
            if (testoIdx == 14)
                Osservazioni->insertPlainText(s);
            else
                Text1[testoIdx].insert(s);
        };
    } else if (watched == TEXT17) {
        TEXT17_KeyPress(KeyAscii);
        inserisci = [this](const QString &s) { TEXT17->lineEdit()->insert(s); };
    } else if (const int i = Combo1.indexOf(watched); i >= 0) {
        Combo1_KeyPress(i, KeyAscii);
    } else if (const int i = sidtEdit1.indexOf(watched); i >= 0) {
        sidtEdit1_KeyPress(i, KeyAscii);
    } else {
        return false;
    }
    return vb::applyKeyAscii(tipo, KeyAscii, inserisci);
}

bool Scheda::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (filtraTasto(watched, static_cast<QKeyEvent *>(event)))
            return true;
        break;
    case QEvent::FocusIn:
        if (watched == TEXT17)
            TEXT17_GotFocus();
        else if (watched == Osservazioni)
            Text1_GotFocus(14);
        else if (const int i = Text1.indexOf(watched); i >= 0)
            Text1_GotFocus(i);
        else if (const int i = sidtEdit1.indexOf(watched); i >= 0)
            sidtEdit1_GotFocus(i);
        break;
    case QEvent::FocusOut: {
        if (!vb::isLeavingFocus(event))
            break;
        if (watched == Osservazioni)
            Text1_LostFocus(14);
        else if (const int i = Text1.indexOf(watched); i >= 0)
            Text1_LostFocus(i);
        break;
    }
    default:
        break;
    }
    return vb::Form::eventFilter(watched, event);
}

// ---- orientatore drop-down --------------------------------------------------------------------------

void Scheda::carica_listaXX()
{
    List1->clear();
    tryStep([this] {
        db::Database archivio = db::openDatabase(archivioScheda, true);
        db::Recordset rs = archivio.openRecordset(QStringLiteral("select distinct orientatore from schedap"),
                                                  db::RecordsetType::Snapshot);
        while (!rs.eof()) {
            // A card without an orientatore at all gives no entry.
            const QVariant v = rs.value(0);
            if (!v.isNull())
                List1->addItem(v.toString());
            rs.moveNext();
        }
    });
    if (List1->count() > 0) {
        List1->show();
        List1->raise();
        cerca_N();
    } else {
        List1->hide();
    }
}

void Scheda::cerca_N()
{
    NUOVO->setVisible(!List1->isHidden());
    List1->setCurrentRow(-1);
    const QString cercato = vb::UCase(testo(11));
    for (int k = 0; k < List1->count(); ++k) {
        if (vb::UCase(vb::Left(List1->item(k)->text(), cercato.size())) == cercato) {
            List1->setCurrentRow(k);
            NUOVO->hide();
            return;
        }
    }
}

// ---- dragging the window ----------------------------------------------------------------------------

void Scheda::mousePressEvent(QMouseEvent *event)
{
    x0 = qint16(qRound(event->position().x()));
    y0 = qint16(qRound(event->position().y()));
}

void Scheda::mouseMoveEvent(QMouseEvent *event)
{
    if (x0 != 0)
        move(x() + qRound(event->position().x()) - x0, y() + qRound(event->position().y()) - y0);
}

void Scheda::mouseReleaseEvent(QMouseEvent *event)
{
    x0 = 0;
    y0 = qint16(qRound(event->position().y()));
}
