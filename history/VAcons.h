#pragma once
// "Varia Consiglio...": gives the council shown in the structure history (`TotStru`) a new code, in its
// `testa` row and in all its `liste` rows, in one transaction. Person cards and registers keep the old
// code. Opened modally by "Varia" of `TotStru`, which sets `Label1` to the old code.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/forms/forms.h"

class VAcons : public vb::Form, public vb::DefaultInstance<VAcons>
{
    Q_OBJECT
public:
    VAcons();

    // ---- controls ----
    QLabel *Label2;         // "Sostituisci:"
    QLabel *Label1;         // the old code
    QLabel *Label3;         // "Con:"
    QLineEdit *Text1;       // the new code
    QPushButton *Command2;  // "Annulla"
    QPushButton *Command1;  // "Conferma": enabled while Text1 holds a valid code
    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};

public slots:
    void Command1_Click();
    void Command2_Click();
    void Text1_Change();

protected:
    void Form_Load() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
