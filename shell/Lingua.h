#pragma once
// The language chooser: lists the language databases of the folder `lingua`, records the one chosen in
// ligg.cfg and restarts the program in it. Not translated itself.
#include <QListWidget>
#include <QPushButton>

#include "platform/forms/forms.h"

class Lingua : public vb::Form, public vb::DefaultInstance<Lingua>
{
    Q_OBJECT

public:
    Lingua();

    QListWidget *List1;     // the languages
    QPushButton *Command1;  // "Conferma"
    QListWidget *File1;     // the "*.mdb" files of the folder lingua, outside the visible area

    void Command1_Click();

protected:
    void Form_Load() override;
};
