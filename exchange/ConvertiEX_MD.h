#pragma once
// The conversion of a data-transfer sheet into a new archive (a copy of model.mdp holding one card for
// each data row of the sheet). It works on files only: the new archive is not opened afterwards.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "platform/forms/filedialog.h"
#include "platform/forms/forms.h"

class ConvertiEX_MD : public vb::Form, public vb::DefaultInstance<ConvertiEX_MD>
{
    Q_OBJECT
public:
    ConvertiEX_MD();

    QLabel *Label1;         // "Seleziona il file di Excel da convertire:"
    QLineEdit *Text1;       // the sheet
    QPushButton *Command1;  // "...": chooses the sheet
    QLabel *Label2;         // "Dai il nome al file convertito"
    QLineEdit *Text2;       // the new archive
    QPushButton *Command2;  // "...": names the new archive
    QPushButton *Command4;  // "Avanti >>>"
    QPushButton *Command3;  // "Annulla"
    QProgressBar *GOp;      // the row being converted
    vb::CommonDialog CommonDialog1;

    // Converts the sheet of Text1 into the archive of Text2 and tells the user what went wrong: a file
    // that is no sheet for the program, a target the program must not replace, a model that cannot be
    // copied; then, in one summary, the rows and values the archive refused (error cells among them) and
    // the values rounded, per field, and every column not converted, named by its letter and heading.
    void converti_file();

public slots:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();

protected:
    void Form_Load() override;
};
