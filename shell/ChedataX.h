#pragma once
// The counting date of the census: the caller puts DataConteggio into `sidtEdit1` as "dd/mm/yyyy" and
// reads DataConteggio back once the dialog has closed.
#include <QLineEdit>
#include <QPushButton>

#include "platform/forms/forms.h"

class ChedataX : public vb::Form, public vb::DefaultInstance<ChedataX>
{
    Q_OBJECT
public:
    ChedataX();

    QLineEdit *sidtEdit1;   // the date, "dd/mm/yyyy"
    QPushButton *Command1;  // "Conferma"

public slots:
    void Command1_Click();

protected:
    void Form_Load() override;
    void Form_Activate() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void selezionaData();
};
