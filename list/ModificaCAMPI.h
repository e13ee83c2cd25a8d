#pragma once
// "Modifica Campi": writes one value into one field of every card of a set. The list (its button
// "Sostituisci...") loads the window, gives `DataX` the archive and the set (the list's own query, or the
// cards it marked with doppio = -1 for the selected rows), writes the count into `RecordT` and shows it
// modally; once it is closed the list runs its query again.
//
// The user picks the field among the list's columns (plus the coded occupation) and picks or types the
// value; "ATTIVA!" asks for confirmation and writes the value into every card of the set, read again
// from its query, row by row inside one transaction: a card that refuses the value keeps its own and is
// counted, a failure of the archive itself undoes the whole pass. The window then says how many cards
// were changed and how many refused the value.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"

class ModificaCAMPI : public vb::Form, public vb::DefaultInstance<ModificaCAMPI>
{
    Q_OBJECT
public:
    ModificaCAMPI();

    // ---- controls ----
    QWidget *Picture1;    // the warning panel over the grid, hidden after 8 s or the first key
    QLabel *Label4;       // "ATTENZIONE!!! la procedura cambierà tutti record ..."
    QLabel *Label3;       // where the cards come from
    QLabel *Label5;       // the list's filter description
    QTimer *Timer1;       // 8000 ms: hides Picture1
    QWidget *SSPanel1;    // the choosers and "ATTIVA!"
    QLabel *Label1;       // "Cambia questo campo:"
    QComboBox *Combo1;    // the field list (caption and type number)
    QLabel *Label2;       // "Con questo Valore:"
    QComboBox *List3;     // the value: typed or picked; the codes of a coded field (hidden then)
    QComboBox *List4;     // the names of a coded field's values, over List3
    QPushButton *Command1;  // "ATTIVA!"
    QListWidget *List1;   // hidden: the field names beside Combo1
    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};  // 7 "STRUTTURA", 8 "ADERENTE"
    db::DataControl *Data1;   // distinct values of the chosen field
    db::DataControl *DataX;   // the cards to change, set by the list
    vb::DataGrid *TDBGrid1;   // the cards of the set
    QLabel *RecordT;          // "N. 12 Record", written by the list
    QPushButton *Command3;    // "Chiudi"

    // True when the chosen field takes any value; False for the coded tipo, occupazione, paese.
    bool valore_libero = true;

    // Fills the field list from the list's columns and selects the first entry.
    void carica_altro();

    // What a pass did.
    struct Esito {
        int cambiate = 0;    // cards written
        int rifiutate = 0;   // cards that refused the value (too long, out of range, deleted meanwhile)
    };
    // Writes `testo` into the field `campo` of every card of `schede` (a recordset of `archivio` over
    // schedap that holds `id`), from its first row to its last, one card at a time inside one
    // transaction. Text fields take the text as it is, every other field the number it begins with
    // ("12ab" gives 12, "abc" 0), converted and checked once by the database layer. A card that refuses
    // the value (a value the field cannot hold, a card deleted meanwhile, a rule of the table) keeps its
    // own and is counted; any other failure rolls the whole pass back and is thrown. `cedi` runs after
    // every card.
    static Esito scrivi_campo(db::Database archivio, db::Recordset schede, const QString &campo,
                              const QString &testo, const std::function<void()> &cedi = {});

public slots:
    void Timer1_Timer();
    void Combo1_Click();
    void List4_Click();
    void Command1_Click();  // "ATTIVA!"
    void Command3_Click();  // "Chiudi"

protected:
    void Form_Load() override;
    void Form_QueryUnload(bool &cancel, int unloadMode) override;
    void Form_Unload(bool &cancel) override;
    void Form_Resize();
    void Form_KeyDown();
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void carica_valori();
    bool valoreScelto() const;  // an item of List3 is chosen and shown

    bool m_inCorso = false;  // a pass is running
};
