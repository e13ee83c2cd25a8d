#pragma once
// "Collette": what a council's structure collects when every structure member pays an amount fixed per
// country. The user picks a council and how to delimit it ("PER Prima Istanza": the council and every
// code holding a dash and its code; "PER Consigli": the council and its numbered units); the window counts
// the structure cards of the archive open in the list per country into `lingua/colle.mdb` (one row per
// country, kept from one use to the next with the amount typed for it), shows the countries of the count
// with their amounts, the total with its quarter, half and three-quarter shares, and writes them to a
// workbook. Shown modeless from the main menu.
//
// A count is written in one transaction: every country's row or none. Cards without a country are
// counted under code 0 with an empty name; a council without structure cards shows an empty grid.
// When `lingua/colle.mdb` cannot be made or written, the user is told once, and the window counts into a
// copy of the user's own that goes when the window closes.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"

class Collette : public vb::Form, public vb::DefaultInstance<Collette>
{
    Q_OBJECT
public:
    Collette();

    // ---- controls ----
    vb::ControlArray<QLabel> Label1{QStringLiteral("Label1")};  // 8 "Seleziona Consigli:"
    QComboBox *TEXT17;        // an empty item, then the councils of the shared list
    QComboBox *Combo1;        // 0 "PER Prima Istanza", 1 "PER Consigli"
    vb::DataGrid *TDBGrid1;   // "Paese", "Membri", "Colletta" (typed)
    QGroupBox *Frame1;        // "Totale Collette Consiglio"
    QPushButton *Command1;    // "Ri - Calcola"
    QLabel *Label2;           // "Totale:"
    QLineEdit *sidbEdit1;     // total
    QLabel *Label3;           // "1/4"
    QLineEdit *sidbEdit2;     // a quarter
    QLabel *Label4;           // "2/4"
    QLineEdit *sidbEdit3;     // half
    QLabel *Label5;           // "3/4"
    QLineEdit *sidbEdit4;     // three quarters
    QProgressBar *Vai;        // one step per card counted
    QPushButton *SSCommand1;  // the workbook
    QPushButton *Command2;    // "Chiudi"
    db::DataControl *Data1;   // the cards counted
    db::DataControl *Data2;   // table dati of the collections database
    QListWidget *List1;       // country names by code: item 0 empty, item k the name of code k

    // The council condition of a count (a tail beginning " and ") for the code and the delimitation.
    static QString condizione(const QString &codice, int delimitazione);

public slots:
    void TEXT17_Click();
    void Combo1_Click();
    void Command1_Click();
    void SSCommand1_Click();
    void Command2_Click();

protected:
    void Form_Load() override;
    void Form_Unload(bool &cancel) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Stores the count of one country in dati and adds its code to the list of counted countries.
    void memorizza(int codice, int quanti, QString &contati);
    void mostraTotale(QLineEdit *box, double valore);
    // Narrows the country column so that the amounts stay clear of the grid's scroll bar.
    void adattaColonne();

    // The collections database: lingua/colle.mdb, or a copy of the user's own when that cannot be
    // made or written (m_copia holds its folder).
    QString databaseColle();
    std::unique_ptr<QTemporaryDir> m_copia;

    bool m_contando = false;
};
