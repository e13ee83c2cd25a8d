#pragma once
// "Ricerca Doppioni": finds the cards of the open archive that agree on the chosen fields, marks them in
// `doppio` (-1) and shows them; deletes them one at a time and hands them to the print window.
//
// The search reads `schedap` of `PercorsoDB` through Doppioni (which cards agree, and their marks). The
// marks are written after the reading, in the transaction of the reading: every card found marked, every other card unmarked (a stopped search removes every old mark
// and keeps the marks it found so far); a failing one leaves the marks as they were before it started. Closing the window
// while the search runs stops the search first; the window closes when it has stopped.
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"

class CercaDoppi : public vb::Form, public vb::DefaultInstance<CercaDoppi>
{
    Q_OBJECT
public:
    CercaDoppi();

    // ---- controls ----
    QLabel *Label4;          // the title "Ricerca Doppioni"
    QLabel *Label5;          // the same title, slightly offset
    QLabel *Picture1;
    QLabel *Label1;          // "Criteri:"
    QListWidget *List1;      // the criteria, one check box each
    QListWidget *List2;      // hidden: the criteria's field names
    QPushButton *Command1;   // "Attiva"
    QPushButton *InterrompiBB;  // "Interrompi", shown while the search runs
    QLabel *Label3;          // status and total
    QProgressBar *vai;       // progress of the scan
    QLabel *Label2;          // "Risultati:"
    vb::DataGrid *TDBGrid1;  // the marked cards
    db::DataControl *Data1;  // the result query (the print window reads it)
    db::DataControl *Data2;  // the archive the scan reads
    QPushButton *Command2;   // "Cancella Doppione"
    QPushButton *SSCommand6; // "STAMPA"
    QPushButton *Command3;   // "Chiudi"

    // Set by "Interrompi"; cleared when the window opens and when a search starts.
    bool Interrotto = false;

public slots:
    void Command1_Click();
    void InterrompiBB_Click();
    void List1_Click();
    void Command2_Click();
    void SSCommand6_Click();
    void Command3_Click();

protected:
    void Form_Load() override;
    void Form_QueryUnload(bool &cancel, int unloadMode) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void Form_Resize();
    void cerca_doppi();
    void colonneDellaLista();
    int avvioScansione(db::Database archivio);
    void mostraRisultati(const QString &ordine);

    bool m_cercando = false;
    bool m_chiudiDopo = false;  // the window was closed during the search
};
