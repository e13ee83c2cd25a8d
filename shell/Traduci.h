#pragma once
// The translation editor: the rows of the language database's translation table and country table, each
// with its Italian text and an editable translation. Not translated itself.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"

class Traduci : public vb::Form, public vb::DefaultInstance<Traduci>
{
    Q_OBJECT

public:
    Traduci();
    ~Traduci() override;

    db::DataControl *Data1;   // FileLingua, the translation rows
    db::DataControl *Data2;   // FileLingua, the country rows
    vb::DataGrid *TDBGrid1;     // "Italiano", "Traduzione" of Data1
    vb::DataGrid *TDBGrid2;     // "Italiano", "Traduzione" (pais) of Data2
    QPlainTextEdit *Text1;    // Data1.Italiano, read-only
    QPlainTextEdit *Text2;    // Data1.traduzione
    QPlainTextEdit *Text4;    // Data2.Italiano, read-only
    QPlainTextEdit *Text3;    // Data2.pais
    QLabel *Label1;           // "Record:" and the number of translation rows
    QPushButton *Command1;    // "...": sorts the translation rows

    void Command1_Click();

    class Legame;  // a data control with its grid and its two bound boxes

protected:
    void Form_Load() override;
    void Form_Unload(bool &cancel) override;

private:
    Legame *m_righe = nullptr;  // Data1
    Legame *m_paesi = nullptr;  // Data2
};
