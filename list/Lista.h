#pragma once
// The list window of the open archive: the one child window of `Main`. Its grid shows the cards of
// `schedap` through the data control `Data1`, the program's one shared cursor on the cards; above the
// grid lies the filter bar, at the top the toolbar with the card toggle.
//
// Other windows reach the list through its default instance and read its controls directly:
// `Data1` (database name = the open archive, record source = the list query, current record = the card
// shown by `Scheda`), the grid's columns, the code lists in `Combo1(i)`, the filter controls, `TAscheda`
// and `msTesto`. A window that only needs the list while it is there uses `Lista::existing()`, so that
// it never brings up a new list behind the user's back.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"

class Lista : public vb::Form, public vb::DefaultInstance<Lista>
{
    Q_OBJECT
public:
    Lista();

    // ---- controls ----
    QWidget *SSPanel1;      // toolbar panel at the top
    QLabel *NUVEp;          // picture, shown again by the filter-clear button
    QPushButton *SSCommand1;  // "Locali"
    QPushButton *SSCommand2;  // "Pubblicazioni"
    QPushButton *SSCommand3;  // "Materiali"
    QPushButton *SSCommand4;  // "Cancella Scheda..."
    QPushButton *SSCommand5;  // "Sostituisci..."
    QPushButton *SSCommand6;  // "Stampa Selezione..."
    QPushButton *SSCommand7;  // "Censimenti della Struttura..."
    QPushButton *SSCommand8;  // "Statistiche Generali..."
    QPushButton *Stat;        // "Processo Strutturale..."
    QPushButton *TAscheda;    // card toggle "Vedi Scheda..." (checkable: down = checked)
    QProgressBar *vAI;        // progress of the structure census
    QLabel *Label2;           // " n Schede"
    QLabel *Label3;           // "Doppioni"
    // Filter box over grid column i (0..22) and its negated box i + 100.
    vb::ControlArray<QLineEdit> Text1{QStringLiteral("Text1")};
    // Code filters 0..6: sesso, tipo, livello, settore, occupazione, provenienza, paese; item 0 = no
    // filter, item k = code k. These are the program's lists of codes.
    vb::ControlArray<QComboBox> Combo1{QStringLiteral("Combo1")};
    vb::ControlArray<QLabel> Label1{QStringLiteral("Label1")};  // 0..8
    QComboBox *TEXT17;        // council filter: "(Tutti)" then the archive's councils
    QCheckBox *SSCheck1;      // "Filtro Contenuto..."
    QCheckBox *SSCheck2;      // "Tutto il Consiglio"
    QLineEdit *Bdata;         // entry date, "dd/mm/yyyy" mask
    QPushButton *SegnoX;      // its comparison operator, ">" at start
    QPushButton *Command1;    // "X": clears the filter
    QPushButton *Command2;    // "...": reloads the council list
    QPushButton *Command3;    // custom filter: "Filtro Disattivo" / "Filtro Attivo"
    QPushButton *Command4;    // "<>": fits the columns
    QLabel *misura;           // measures a caption's width for "<>"
    db::DataControl *Data1;   // the cards of the open archive
    db::DataControl *Data2;   // countries while loading; the whole schedap for the empty-archive test
    vb::DataGrid *TDBGrid1;   // the list; 23 columns, the hidden "ID" column at index NumColonne + 1
    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};  // 0..5

    // ---- window state ----
    qint16 ColOrdine = -1;        // sort column, -1 unsorted
    qint16 VersoOrdine = 0;       // 0 unsorted, 1 ascending, 2 descending
    bool FiltroAbilitato = false; // while False filtro only empties the shared texts
    bool PrimaAttivazione = true;
    qint16 ModoAdatta = 0;        // column-fit mode: 0 after loading, then 1 and 2 in turn

    // Index of the hidden grid column bound to "ID".
    int colonnaID() const;
    // A grid given the list grid's design columns: 23 columns, the kind column (0) showing its codes as
    // stored ("S", "A"). The duplicate search's results grid has the same.
    static void colonneDiProgetto(vb::DataGrid *griglia);

    // ---- form ----
    void Form_Load() override;
    void Form_Activate() override;
    void Form_Resize();
    // Reads config.cfg into the grid's columns (width, visibility).
    void carica_I();
    // Writes config.cfg from the grid's columns.
    void salva_I();
    // Runs the list query again (errors ignored).
    void Data_refresh();

    // ---- filter ----
    // Rebuilds the record source of Data1 from the filter bar and the custom filter, refreshes the list
    // and publishes CondFiltro, DescrFiltro, FiltroCons. IDinc is a tail after the condition
    // (" or id = 123" from the card); empty, the card window is unloaded. False when the archive refused
    // the list asked (another copy holds it, the user stopped the wait, or the engine refused the query):
    // the user is told, and the list shows what it showed before.
    bool filtro(const QString &IDinc = QString());
    // Lays the filter boxes over the grid columns.
    void Filtri_TX();

    // ---- card hand-off and deletion ----
    void TDBGrid1_Click();       // posts message 12
    void multiCAnce();           // deletes every selected card, then refreshes
    // Marks exactly the selected cards (doppio = -1, every other card 0), all or nothing, then refreshes;
    // false (the user told why) when the marks could not be written.
    bool multiSelzione();

    // Writes the data-transfer sheet of the list's cards to nomefileXLS: numerorec -1 the header only,
    // n > 0 at most the first n cards, 0 every card; prog steps 1 to 5, testoxx shows "written/total".
    // Answers false, after telling the user why, when the sheet could not be written.
    bool genereafoglio(const QString &nomefileXLS, qint16 numerorec, QProgressBar *prog, QLabel *testoxx);
    // Category rows of the structure census (defined with the census).
    void carica_ZZ();

public slots:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void SegnoX_Click();
    void TAscheda_Click();
    void SSCommand1_Click();
    void SSCommand2_Click();
    void SSCommand3_Click();
    void SSCommand4_Click();
    void SSCommand5_Click();
    void SSCommand6_Click();
    void SSCommand7_Click();
    void SSCommand8_Click();
    void Stat_Click();

    void Text1_Change(int Index);
    void Combo1_Click(int Index);
    void TEXT17_Click();
    void SSCheck1_Click();
    void SSCheck2_Click();
    void Bdata_Change();

    void TDBGrid1_KeyDown(int KeyCode, int Shift);
    void TDBGrid1_HeadClick(int ColIndex);
    void TDBGrid1_PostEvent(int MsgId);
    void Data1_Reposition();

protected:
    void Form_QueryUnload(bool &cancel, int unloadMode) override;
    void Form_Unload(bool &cancel) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void mostraScheda();  // message 12
    bool m_schedaRimandata = false;  // message 12 came during a wait for the archive: the card follows after it
    void caricaScheda();
    void alzaScheda();    // sets the card toggle up
    bool listaVuota() const;
    void aggiornaControllato();  // refresh that reports a refused query
    // Runs another query into the list, all or nothing: refused, the list keeps its rows and query.
    void aggiornaControllato(const QString &fonte);
    void riempiConsigli();       // the council filter: "(Tutti)" then the councils read, none selected
};
