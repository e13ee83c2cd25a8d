#pragma once
// The custom filter "Filtro Personalizzato": the user builds a condition on the cards from terms
// field - operator - value joined by AND or OR. The dialog writes the condition into FiltroPers and
// its readable text into DescrFiltroPers; the list appends " and(" FiltroPers ")" to its query.
//
// The field list is taken from the list's grid (caption and field of every column that has both),
// then "Occupazione Lista" for the coded occupation. The values of the chosen field come from the
// archive ("select DISTINCT field from SCHEDAP"); the occupation and country codes are shown by the
// names of the list's code boxes.
//
// Values reach the condition safely: a text value is quoted with every `"` doubled, number fields take
// digits only, the card kind takes its code from the list. FATTO finishes the condition; the close box
// cancels it (both texts empty).
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"

class FiltroP : public vb::Form, public vb::DefaultInstance<FiltroP>
{
    Q_OBJECT
public:
    FiltroP();

    QLabel *Label1;   // "Seleziona campo"
    QLabel *Label2;   // "Seleziona operatore"
    QLabel *Label3;   // "Seleziona o digita"
    QListWidget *Combo1;  // field captions
    QListWidget *List1;   // hidden: field names beside Combo1
    QListWidget *List2;   // the 7 operators
    QListWidget *List3;   // values of the chosen field
    QListWidget *List4;   // names of coded values, over List3, item for item
    QLineEdit *Text2;     // a typed value
    QPlainTextEdit *Text1;  // the description
    vb::ControlArray<QPushButton> Command2{QStringLiteral("Command2")};  // 0 "AND", 1 "OR"
    QPushButton *Command1;  // "Reset"
    QPushButton *Fatto;     // "FATTO"
    db::DataControl *Data1;  // the value query
    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};  // 0..6 operators, 7..8 card kinds

    // Rewrites the description box from DescrFiltroPers and the term on screen.
    void calcola_txt();
    // The SQL operator of the chosen operator item (" = ", " like ", ...), "" when none is chosen.
    QString Trova_operatore() const;

    // A stored value as a value list shows it (numbers as written, dates "dd/mm/yyyy").
    static QString testoValore(const QVariant &valore);

public slots:
    void Combo1_Click();
    void List2_Click();
    void List3_Click();
    void List4_Click();
    void Text2_Change();
    void Command2_Click(int Index);
    void Command1_Click();
    void Fatto_Click();

protected:
    void Form_Load() override;
    void Form_Unload(bool &cancel) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Key filter of the value box: false discards the key.
    bool Text2_KeyPress(QChar key);

private:
    // Type number of the chosen field as the value query reports it; throws when it cannot be read.
    int tipoCampo() const;
    bool campoTesto() const;  // errors read as "not text"
    void aggiornaTastiera();   // digits only in the value box for fields that are not text
    void primoCampo();         // clears the field choice: the list falls back to its first field

    QString m_descrizione;  // the description box's text, CR LF between lines
    bool m_finito = false;  // FATTO closed the dialog
};
