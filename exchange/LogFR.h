#pragma once
// The import window: the front of every import of another file's data. The main window sets
// TipoArchivio (0 own format, 1 "fichas", 2 "padron") and FileImporta, assigns the caption (the first
// use, which loads the window and describes the source), in an addition gives Command1 the caption
// "Aggiungi>>>", and shows it modally.
//
// Command1 in a conversion ("Converti >>>") asks for a new archive, makes it a copy of model.mdp and
// makes it the current archive; in an addition it works on the open archive. It then runs the import
// routine of the mode, shows `Doppi` when a routine skipped a duplicate, sets RicaricaLista and closes.
// A run of the start button writes into the target inside one transaction: a failure midway leaves
// the target as it was and says so; rows and values the target refused are counted per table and
// told in one summary at the end, with the source tables left out because their fields do not fit.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <memory>
#include <vector>

#include "platform/db/datacontrol.h"
#include "platform/forms/filedialog.h"
#include "exchange/perdite.h"
#include "platform/forms/forms.h"

class LogFR : public vb::Form, public vb::DefaultInstance<LogFR>
{
    Q_OBJECT
public:
    LogFR();

    QLabel *Label1;   // the source file's name
    QLabel *Label4;   // its date and size
    QWidget *SSPanel1;
    vb::ControlArray<QCheckBox> SSCheck1{QStringLiteral("SSCheck1")};  // 0..4, one per table row
    vb::ControlArray<QLabel> Label2{QStringLiteral("Label2")};         // 0..4, "N." count and table
    QLabel *Label3;   // "Consigli Presenti:"
    QListWidget *List1;  // the councils of the source
    QPushButton *Command2;  // "Annulla"
    QPushButton *Command1;  // "Converti >>>" or "Aggiungi>>>"
    QLabel *Label5;          // status of the import routines
    QProgressBar *ProgressBar1;
    db::DataControl *Data1;
    db::DataControl *Data2;
    db::DataControl *Data3;
    db::DataControl *Data4;
    vb::CommonDialog CommonDialog1;
    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};  // 0..10

    // Set by an import routine that listed a skipped duplicate in `Doppi`.
    bool DoppiTrovati = false;

    // Import routines, run by Command1 by mode: 1 importa_Fichas, 2 importa_padron, 0 importa_NEW.
    void importa_Fichas();
    void importa_padron();
    void importa_NEW();
    void localiFicias();
    void pubbliFicias();
    void Testa_Storico();

public slots:
    void Command1_Click();
    void Command2_Click();

protected:
    void Form_Load() override;
    void Form_Unload(bool &cancel) override;

private:
    // One run of the import routines: the source and the target opened once, the target's writes in
    // one transaction, what the target refused.
    struct Corsa;
    std::shared_ptr<Corsa> m_corsa;
    // The archive a conversion replaces, while the run writes into a file beside it; empty otherwise.
    QString m_destinazione;
    // Runs an import routine inside the run of the start button, or inside a run of its own (committed
    // at its end) when called alone.
    template <class F>
    void inCorsa(F &&routine);
    std::shared_ptr<Corsa> apriCorsa();
    // Commits the run; answers the summary of what was refused (empty when nothing).
    QString chiudiCorsa();
    void annullaCorsa();
    // Runs the import routine of the mode in one run; false when it failed (the target is as it was,
    // PercorsoDB back to archivioPrima, the failure told).
    bool importa(const QString &archivioPrima);
    // Progress: the bar set for n rows and the window made taller to show it; one step; the status text.
    void avvioAvanzamento(int righe);
    // A step is counted, and the bar set with the status text: setting it at every row costs as much
    // as copying the row.
    void passo();
    // The status text: shown at once, but not more often than the eye can follow; mostraStato shows
    // the last one given, and the steps counted since the bar was last set.
    void stato(const QString &testo);
    // Whether a status text given now would be shown at once (a routine may build it only then).
    bool statoDovuto() const;
    void mostraStato();
    // The source's cards copied straight in their stored form (both tables define their fields alike).
    void copiaSchede();
    // One row that the target already holds: its line in one of Doppi's lists.
    void doppio(QListWidget *lista, const QString &riga);
    void importaLegacy(const QString &tabella, int tipo);
    void registroLegacy(bool pubblicazioni);

    // Rows of one source query (0 when it cannot run); Data1 is left on it.
    int conta(const QString &sorgente);
    void descriviSorgente();
    void adattaLarghezza();
};
