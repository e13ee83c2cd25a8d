#pragma once
// "Processo Strutturale...": the quarterly structure history of the followed councils of the open
// archive. Table `testa` lists the followed councils (the council grid, `Data1`), table `liste` holds one
// row per council and quarter with its count (the quarter grid, `Data2`, where the counts are typed).
// The window adds a council with a range of quarters, extends or trims a series by one quarter at either
// end, deletes a council with its series, renames it (`VAcons`) and writes the growth curves of the
// council shown, with a comparison council, into a workbook.
//
// Codes reach SQL and find criteria as quoted literals. Adding a council (its quarter rows and its
// `testa` row) and deleting one are each written in one transaction: all rows or none. A quarter row
// another copy deleted while its count was typed comes back as a new row only while its council is still
// followed and its series has no row for that quarter; otherwise the user is told and nothing is stored.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"

class CasellaCodice;
class TotStru : public vb::Form, public vb::DefaultInstance<TotStru>
{
    Q_OBJECT
public:
    TotStru();

    // ---- controls ----
    vb::DataGrid *TDBGrid1;   // "Consigli": the followed councils
    vb::DataGrid *TDBGrid2;   // "Date" (locked) and "Totale": the quarter rows of the council shown
    db::DataControl *Data1;   // testa
    db::DataControl *Data2;   // liste of the council shown
    QPushButton *Command2;    // "Elimina"
    QPushButton *Command7;    // "Varia"
    QPushButton *Command1;    // " Aggiungi"
    QPushButton *Command3;    // "Esci"
    QLabel *Label5;           // "Consiglio di Confronto:"
    QComboBox *Combo3;        // "(nessuno)" and the followed councils; no typing
    QPushButton *Command6;    // "EXCEL"
    QFrame *SSPanel1;         // the row buttons, shown while the council shown has rows
    QPushButton *Command10;   // "Cancella Primo"
    QPushButton *Command12;   // "Cancella Ultimo"
    QPushButton *Command11;   // "Aggiungi Primo"
    QPushButton *Command13;   // "Aggiungi Ultimo"
    QFrame *BaseX;            // the entry panel of a new council
    QLabel *CLabel1;          // "Consiglio:"
    QLineEdit *Text1;         // council code
    CasellaCodice *codiceText1;  // its check of the code on leaving
    QLabel *Label1;           // " Da Mese:"
    QComboBox *Combo1;        // start quarter month
    QLabel *Label2;           // "Da Anno:"
    QLineEdit *Text2;         // start year
    QLabel *Label3;           // "A Mese:"
    QComboBox *Combo2;        // end quarter month
    QLabel *Label4;           // "Da Anno:"
    QLineEdit *Text3;         // end year
    QPushButton *Command5;    // "Annulla"
    QPushButton *Command4;    // "Conferma"
    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};

    // Refills the comparison box from testa and puts it back on "(nessuno)".
    void carica_la_combo();
    // The code of the council shown; empty without one.
    QString consiglioCorrente() const;

public slots:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void Command7_Click();
    void Command10_Click();
    void Command11_Click();
    void Command12_Click();
    void Command13_Click();
    void Data1_Reposition();
    void Data2_Reposition();
    void Text1_LostFocus();

protected:
    void Form_Load() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Adds the quarter before the first row (prima) or after the last one.
    void aggiungiTrimestre(bool prima);
    // Deletes the first or the last row, leaving at least one.
    void cancellaTrimestre(bool prima);
    void messaggio(int indice);
    // Why a quarter row deleted meanwhile may not be stored again as a new row: its council is no longer
    // followed (`testa`: the window then shows the councils as stored), or its series already has a row
    // for that quarter; "" when it may.
    QString trimestreNuovo(const db::Recordset::RowImage &riga);
    // Shows or hides the entry panel.
    void mostraIngresso(bool si);
};
