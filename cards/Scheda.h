#pragma once
// The person card: a modeless window kept on top that shows and edits the current record of the list's
// data control (`Lista.Data1`); it has no record set of its own.
//
// This is the least the list needs of it: loading, filling from the list's current record, showing,
// new-card mode, the kind switch, and the unload that stores the window's position in scheda.cfg and
// refuses while the card holds unsaved edits (Globali::SchedaModificata).
#include <QLabel>
#include <QLineEdit>
#include <QVariant>

#include "platform/forms.h"

class Scheda : public vb::Form, public vb::DefaultInstance<Scheda>
{
    Q_OBJECT
public:
    Scheda();

    vb::ControlArray<QLineEdit> Text1{QStringLiteral("Text1")};
    QLabel *Messaggio;  // the card's own message panel

    // The id of the card loaded last (Null for none or a new card).
    QVariant idScheda;
    // True while the card is in new-card mode.
    bool NuovaScheda = false;
    // 1 STRUTTURA, 2 ADERENTE.
    int TipoScheda = 1;

    // Fills the card from the list's current record; steps run with errors ignored.
    void carica_Dati();
    // New-card mode: the personal fields emptied, no record made until the card is confirmed.
    void Aggiungi_Click();
    // Switches the kind between STRUTTURA and ADERENTE; the card counts as edited.
    void Command2_Click();

protected:
    void Form_Load() override;
    void Form_Unload(bool &cancel) override;
};
