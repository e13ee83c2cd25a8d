#pragma once
// The data-transfer sheet of the list's cards: the user chooses how many cards (none, the first 10, all
// of the list's current query) and the file; the list window writes the sheet (`Lista::genereafoglio`)
// and the desktop's spreadsheet program opens it.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "platform/forms/filedialog.h"
#include "platform/forms/forms.h"

class Gen_excel : public vb::Form, public vb::DefaultInstance<Gen_excel>
{
    Q_OBJECT
public:
    Gen_excel();

    QLabel *Label1;  // the explanation
    // 0 "Crea solo Foglio" (header only), 1 the first 10 cards (chosen at the start), 2 every card.
    vb::ControlArray<QRadioButton> Option1{QStringLiteral("Option1")};
    QPushButton *Command1;  // "Avanti >>>"
    QPushButton *Command2;  // "Annulla"
    QProgressBar *ProgressBar1;
    QLabel *Label2;  // cards written, "n/total"
    vb::CommonDialog CommonDialog1;

    // The number of cards the options ask for: -1 none, 10, 0 every card.
    int quante() const;

public slots:
    void Command1_Click();
    void Command2_Click();

protected:
    void Form_Load() override;

private:
    // The open archive is never overwritten by the sheet (whatever its name): refused with a message.
    bool rifiutaDestinazione(const QString &file);
};
