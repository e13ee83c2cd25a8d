#pragma once
// The program's main window: the one multiple-document parent, its menus, the recent archives, the
// column menu, and the settings saved when it closes.
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>

#include <functional>

#include "platform/db/datacontrol.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/forms.h"

class Lista;
namespace vb {
class SwapFile;
}

class Main : public vb::MdiForm, public vb::DefaultInstance<Main>
{
    Q_OBJECT
public:
    Main();

    // "Archivio"
    QMenu *m_t1;
    QAction *m_t12;      // "Nuovo Archivio"
    QAction *m_t11;      // "Apri/Converti Archivio"
    QAction *m_divzz;
    QAction *m_exp_FL;   // "Esporta Con Filtro"; enabled also means the list form is in use
    QAction *m_EXCSV;    // "Esporta in CSV..."
    QAction *m_t14;      // "Aggiungi da altro Archivio"
    QAction *m_div_REc;  // shown once a recent archive is listed
    vb::ControlArray<QAction> recenti{QStringLiteral("recenti")};  // 0: hidden template
    QAction *m_div1;
    QAction *m_t15;      // "Esci"
    // "Utilità"
    QMenu *m_utilxxx;
    QAction *m_ric_dopp;
    QAction *m_diagno;
    QAction *m_cal_col;
    QAction *m_div4;
    QAction *m_converti_excel;
    QAction *m_gen_foglio;
    QAction *m_div7;
    QAction *m_lingua;
    QAction *m_modling;
    QAction *m_agg;
    QAction *m_agg_file;
    // "Colonne"
    QMenu *m_colonne;
    QAction *m_visulaTT;
    QAction *m_div;
    vb::ControlArray<QAction> statoCol{QStringLiteral("statoCol")};  // item k: list column k
    // "?"
    QMenu *m_help_T;
    QAction *m_help;
    QAction *m_divisBo;
    QAction *m_aboutx;

    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};
    QListWidget *List1;  // recent archive paths, newest first
    db::DataControl *Data1;
    vb::CommonDialog CommonDialog1;

    // Set by the list form while it is loaded: shows or hides its grid columns after the column marks.
    std::function<void()> onColonneCambiate;

    // Reads ligg.cfg into FileLingua (the base language when it names no existing file).
    void carica_LL();
    // Recent archives: recent.ini into List1 and the menu; the menu rebuilt from List1; one archive
    // put first; List1 written back to recent.ini.
    void carica_REC();
    void CARICA_LISTA_rec();
    void AGGIUNGI_rec(const QString &FILEn);
    void SALVA_REC();
    // Stores the check mark of every column item in the settings store.
    void salva_colonne();
    // The saves of the close: column marks, recent.ini, ligg.cfg with FileLingua. A failure of the
    // first two is reported and the next save runs; ligg.cfg failures are ignored.
    void salva_chiusura();

    // Shows the archive at this path in the list, without the format probes. Nothing happens when it is
    // the archive the list already shows.
    void xAPRIFILE(const QString &NOMEFILE);
    // The six commands that need an archive, enabled for the rest of the run.
    void enableArchiveItems();

    // Check of the archive PercorsoDB: true when its schedap holds the duplicate mark field, after adding
    // it when missing; otherwise the failure is reported and the answer is false. An archive the engine
    // cannot open raises its error to the caller.
    bool vediDB();
    // Format probes of FileImporta through Data1: true when the record source opens.
    bool Ctrl_padron();  // "padron": older format, members
    bool Ctrl_Fichas();  // "fichas": older format, structure cards
    bool Ctrl_New();     // "schedap": own format
    // Data1 lets go of the probed file.
    void ChiudiDB();

    // Removes what killed replacements left of the recent archives, of the program folder's scratch
    // archives (tmp.mdb, tempz.mdb) and of every replacement noted in the settings store, by the names
    // those replacements give their files (vb::SwapFile).
    void togliAvanzi();

public slots:
    void m_t12_Click();
    void m_t11_Click();
    void m_exp_FL_Click();
    void m_EXCSV_Click();
    void m_t14_Click();
    void recenti_Click(int Index);
    void m_t15_Click();
    void m_ric_dopp_Click();
    void m_diagno_Click();
    void m_cal_col_Click();
    void m_converti_excel_Click();
    void m_gen_foglio_Click();
    void m_lingua_Click();
    void m_modling_Click();
    void m_agg_Click();
    void m_agg_file_Click();
    void m_visulaTT_Click();
    void statoCol_Click(int Index);
    void m_help_Click();
    void m_aboutx_Click();

protected:
    void Form_Load() override;
    void Form_QueryUnload(bool &cancel, int unloadMode) override;
    void Form_Unload(bool &cancel) override;

private:
    // While a statement waits for the archive (the waiting window up, whose events may run this), a
    // command that closes or replaces the open archive is put off until the wait is over: true when it
    // was (`cosa` is what the waiting window says will follow).
    bool dopoAttesa(const QString &cosa, std::function<void()> comando);
    QList<QAction *> archiveItems() const;
    void colonneCambiate();
    void apri_archivio();
    // The closing sequence of every command that sets the current archive: the list closed, the archive
    // checked (and upgraded), the list shown and the archive commands enabled.
    void mostraArchivio();
    // The list window, loaded when it was not, as the child window of this one.
    Lista &listaVisibile();
    // Swaps a new archive, built at the work file of `nuovo`, in over its target; when the archive it
    // replaces could not be opened to settle its journal, tells the user where it was kept.
    void sostituisciArchivio(vb::SwapFile &nuovo);
    // Refuses a path that names the open archive with "Stai usando ora il file: " and the path.
    bool rifiutaArchivioInUso(const QString &percorso);
    // Refuses, with a message, a target that is the open archive or the model archive (Archivi::destinazione).
    bool rifiutaDestinazione(const QString &percorso);
    // The file dialog set up afresh for one command.
    void preparaDialogo(const QString &filtro, int flags, const QString &titolo = QString());
    // The save dialog for a new file of this kind (a name typed without an extension gets `estensione`),
    // with the destination's checks: the chosen file, empty when cancelled or refused.
    QString chiediDestinazione(const QString &filtro, const QString &estensione, const QString &titolo = QString());

    QString archivioAccettato;  // the archive that passed the check last: a refused one never replaces it
};
