#pragma once
// The premises, publications and materials that an import or merge did not take over. The caller adds
// one line per skipped record to List1, List2 or List3 and shows the form only when it added some.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "platform/forms/forms.h"

class Doppi : public vb::Form, public vb::DefaultInstance<Doppi>
{
    Q_OBJECT
public:
    Doppi();

    QLabel *Label1;
    QListWidget *List1;  // premises
    QLabel *Label2;
    QListWidget *List2;  // publications
    QLabel *Label3;
    QListWidget *List3;  // materials
    QPushButton *Command1;  // "Esci"

public slots:
    void Command1_Click();

protected:
    void Form_Load() override;
};
