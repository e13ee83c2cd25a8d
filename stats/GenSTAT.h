#pragma once
// The general statistics, window "Statistiche Generali", opened modally by the list's "Statistiche
// Generali..." button. The user picks a kind of report and a level, then one council led at that level;
// a generator counts for every report row the cards, premises and publications of the open archive into
// the table `dati` of the scratch database tempX.mdb (per council, per council and country, or per
// council and city) and writes them into a workbook.
//
// The report rows (`Command5_Click`) are the two parallel lists `List2` (council codes) and `List3` (the
// first name of the leader card that gave each line); every generator walks them index by index.
// During a run every control but "Interrompi" is disabled; a stopped or failed run writes no report and
// hides "Rigenera Ultima". Closing the window during a run stops the run first.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/db/datacontrol.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"
#include "stats/IndiceCodici.h"

namespace xl {
class Workbook;
class Worksheet;
class RowWriter;
}

class GenSTAT : public vb::Form, public vb::DefaultInstance<GenSTAT>
{
    Q_OBJECT
public:
    GenSTAT();

    // ---- controls ----
    vb::ControlArray<QLabel> Label1{QStringLiteral("Label1")};     // 0 kind, 1 above List2, 19 level
    vb::ControlArray<QComboBox> Combo1{QStringLiteral("Combo1")};  // 0 kind, 2 level (livello = index + 4)
    QListWidget *List1;   // council codes of the structure cards of the chosen level, one per card
    QListWidget *List2;   // report rows of the run in progress: council codes
    QListWidget *List3;   // hidden: the leader's first name of each line of List2
    QPushButton *Command1;  // "Statistica Generale"
    QPushButton *Command3;  // "Statistica Paesi"
    QPushButton *Command6;  // "Statistica Città"
    QPushButton *Command2;  // "Rigenera Ultima", hidden until a report was written
    QPushButton *Command7;  // "Interrompi"
    QPushButton *Command4;  // "Esci"
    QPushButton *Command5;  // hidden: the report rows
    QCheckBox *SSCheck1;    // "Solo Paesi/Città"
    QProgressBar *Vai;
    db::DataControl *Data1;  // the level's cards, then the report rows' query
    db::DataControl *Data2;  // the generators' connection to the archive
    db::DataControl *Data3;  // empties dati
    vb::DataGrid *TDBGrid1;  // hidden: its columns name the premises fields the list's filter maps to
    QFrame *baseX;           // frame of the filter description
    QLabel *Detto;           // the list's filter description
    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};  // 0 "ATTENZIONE", 7 stop question

    // ---- window state ----
    // The list's filter re-expressed on the premises (locali) and on the publications (pubblicazioni),
    // each from that table's own fields: empty or pieces beginning " and".
    QString CondRisStat;
    QString CondRisStatPub;
    // Leaves out of a coordinator's statistics the councils of the other coordinators nested in it.
    QString CondConsStat;
    bool FermaStat = false;
    qint16 UltimaStat = 0;

    // True while a generator runs.
    bool inCorso() const { return m_inCorso; }

    // Empties dati of tempX.mdb; Data3 holds no handle on the file afterwards.
    void EleminaRecord();

    // Sort key of a council code: segments read from the top level down, a one-digit unit padded so that
    // it sorts before the two-digit ones ("3-7-TORVA" gives "-AVROT-007-003").
    static QString CONVERTI_CONS(const QString &codice);
    // Recomputes Consigliin of every row of dati.
    void ORDINA_xx();
    // True when the name segment of the first code occurs in the second, different name.
    static bool crt2cons(const QString &CONS1, const QString &CONS2);

    // The three workbooks of dati: a plain list, by country, by city. Each stores its number under
    // "ultima_RIC" and shows "Rigenera Ultima" first.
    void Excel_CC();
    void Excel_CC2();
    void Excel_CC3();

    // Tests: the per-country and per-city runs commit their rows every `righe` rows (0: as usual).
    static void setRighePerConfermaForTests(int righe);
    // Test hook: called at each yield of a run, once the pending events have run, so that a test acts
    // during a run at a known point (the report rows are listed by the run's first yield).
    static inline std::function<void(GenSTAT &finestra)> allaCessione;

    // The level chosen in Combo1(2) as a list index; -1 while the edit field holds no item of it.
    int indiceLivello() const;

public slots:
    void Combo1_Change(int Index);
    void Combo1_Click(int Index);
    void List1_Click();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void Command7_Click();

protected:
    void Form_Load() override;
    void Form_QueryUnload(bool &cancel, int unloadMode) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    using Generatore = void (GenSTAT::*)();
    // Frames one run: stop flag cleared, controls but "Interrompi" off, hourglass; afterwards (however
    // the run ended) the pointer, List2 and the bar are reset, and an error is reported.
    void esegui(Generatore generatore);
    void stat_generale();
    void stat_paesi();
    void stat_citta();
    // The part shared by the per-country and the per-city run.
    void stat_gruppi(bool perCitta);
    // Lets pending window events run at most every few hundredths of a second; true when a stop was
    // asked for.
    bool cede(bool sempre = false);
    // The start of a run: data controls detached, dati emptied, the scratch cursor open, the report rows
    // built. False when no council is selected.
    bool preparaRun();
    // The council condition of report row i (council condition, right tail and exclusions).
    // The tables a run reads: cards, premises, publications.
    static constexpr int kTabelle = 3, kSchede = 0, kLocali = 1, kPubblicazioni = 2;
    struct Condizione {
        QString testo;                     // the condition on consiglio
        QString codici[kTabelle];          // per table "consiglio IN (...) and " over the codes it can select
        QString testoRidotto[kTabelle];    // the part of the condition each table's query still needs
        bool contato = false;              // general statistics: the counts below are known
        double conti[10] = {};             // l1..l6, aderenti, locali, pubblicazioni, tiratura
    };
    Condizione &condizioneConsiglio(int i, bool coordGenerale, bool gruppi);
    Condizione costruisciCondizione(const QString &C, bool coordGenerale, bool gruppi);
    // The council codes of the cards, premises and publications, read once per run; the report rows
    // once each.
    void leggiCodiciArchivio();
    void distingui();
    // The fields of the rows of one table that the condition and the tail select; Nothing when no code
    // of the table can match.
    QList<QVariantList> righe(int tabella, const QString &campi, const Condizione &c, const QString &coda);
    // Writes the workbook of dati: 1 plain, 2 by country, 3 by city.
    void scriviRapporto(int numero);
    // The report sheet; with `flusso` its rows below the heading are streamed into the file.
    void riempiFoglio(xl::Workbook &cartella, int numero, bool solo, xl::RowWriter *flusso = nullptr);
    static void stileColonne(xl::Worksheet &foglio);
    QString nomePaese(int codice) const;
    // A fresh tempX.mdb; a failure is reported.
    void creaTempX();
    // Fills List1 with the councils of the level chosen.
    void caricaLivello();
    // Commits and releases the scratch database of a run.
    void chiudiScratch();

    bool m_inCorso = false;
    bool m_chiudiDopo = false;     // the window was closed during a run
    int m_livelloCaricato = -1;    // the level List1 was filled for
    QElapsedTimer m_ultimaCessione;
    std::pair<int, int> m_vai{0, 0};
    int m_rigaInCorso = -1;           // the report row in work, highlighted in List2 and List3  // position and maximum of the bar, shown at each yield
    db::Database m_tempX;       // the scratch database while a run writes it
    db::Recordset m_dati;       // the scratch cursor on dati
    db::Database m_archivio;    // the archive, read in one transaction during a run
    std::optional<db::ReadTransaction> m_lettura;
    std::optional<db::WriteTransaction> m_scrittura;  // the rows of dati of the run
    std::vector<std::pair<QString, QString>> m_codiciArchivio[kTabelle];  // (case folded, as stored)
    struct RigaDistinta {
        QString voce, maiuscolo, piegato;  // as listed, upper case, case folded
    };
    std::vector<RigaDistinta> m_righeDistinte;
    IndiceCodici m_indiceArchivio[kTabelle];  // over the codes of m_codiciArchivio
    IndiceCodici m_indiceRighe;               // over the codes of m_righeDistinte
    QHash<QString, Condizione> m_condizioni;  // council condition of each council of the run
};
