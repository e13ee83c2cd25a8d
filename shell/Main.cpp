/*
 * The main window builds its menu bar in the constructor, wiring each fixed item to its handler
 * and the two item arrays (recent archives and columns) through connectors that capture each
 * item's index. Form_Load disables the archive commands, reads the language path from ligg.cfg,
 * loads one column item per column with its checked state from the settings store, translates the
 * window and rebuilds the recent list. The hidden List1 holds the recent archive paths, most
 * recent first, and feeds both recent.ini and the recent menu items. Closing writes the column
 * states, recent.ini and ligg.cfg through salva_chiusura. A language change makes the same saves
 * through the Lingue::salvataggi_chiusura hook before its restart.
 */
#include "shell/Main.h"

#include <QFileInfo>
#include <QMenuBar>
#include <QPointer>

#include "platform/db/db.h"
#include "platform/forms/archivewait.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/vb.h"
#include "list/Aggiusta.h"
#include "list/CercaDoppi.h"
#include "shell/About1.h"
#include "common/Globali.h"
#include "common/Lingue.h"

#include "cards/Scheda.h"
#include "exchange/ConvertiEX_MD.h"
#include "exchange/Gen_excel.h"
#include "shell/Lingua.h"
#include "shell/Traduci.h"
#include "stats/Collette.h"
#include "update/LiveUpdateX.h"

using namespace Globali;

namespace {

// The action is parented to the form, not the menu, and is appended at the menu's end, so the
// order of calls is the order on screen.
QAction *voce(QWidget *form, QMenu *menu, const char *name, const QString &caption)
{
    auto *a = new QAction(caption, form);
    a->setObjectName(QLatin1String(name));
    menu->addAction(a);
    return a;
}

// A separator carries no text: the menu would draw a text beside its line.
QAction *separatore(QWidget *form, QMenu *menu, const char *name)
{
    QAction *a = voce(form, menu, name, QString());
    a->setSeparator(true);
    return a;
}

// Appends a top-level menu to the bar; as with items, the order of calls sets the order shown.
QMenu *menu(QMainWindow *form, const char *name, const QString &caption)
{
    QMenu *m = form->menuBar()->addMenu(caption);
    m->setObjectName(QLatin1String(name));
    return m;
}

// A Boolean as the settings store keeps it: "True"/"False" in any case, or a number (0 is False).
// Anything else is not a Boolean.
bool leggiBooleano(const QString &testo, bool &valore)
{
    // Surrounding blanks are dropped first: " TRUE " gives true, "3" gives true, "0" gives false,
    // while "yes" returns false and leaves valore as it was.
    const QString t = testo.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        valore = true;
        return true;
    }
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        valore = false;
        return true;
    }
    if (vb::IsNumeric(t)) {
        valore = vb::Val(t) != 0;
        return true;
    }
    return false;
}

// The key of column k, e.g. k = 2 gives "statoCol2"; Form_Load reads and salva_colonne writes the
// same key, so the two stay in step through this helper.
QString chiaveColonna(int k) { return QStringLiteral("statoCol") + QString::number(k); }

// The settings section shared by the reading and the writing of the column states.
const QString kSezione = QStringLiteral("SETTING");

}  // namespace

Main::Main()
{
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("NUVE Programma di Gestione Schede (ver 3.0.8)"));
    resize(1000, 700);

    m_t1 = menu(this, "m_t1", QStringLiteral("Archivio"));
    m_t12 = voce(this, m_t1, "m_t12", QStringLiteral("Nuovo Archivio"));
    m_t11 = voce(this, m_t1, "m_t11", QStringLiteral("Apri/Converti Archivio"));
    m_divzz = separatore(this, m_t1, "m_divzz");
    m_exp_FL = voce(this, m_t1, "m_exp_FL", QStringLiteral("Esporta Con Filtro"));
    m_EXCSV = voce(this, m_t1, "m_EXCSV", QStringLiteral("Esporta in CSV..."));
    m_t14 = voce(this, m_t1, "m_t14", QStringLiteral("Aggiungi da altro Archivio"));
    m_div_REc = separatore(this, m_t1, "m_div_REc");
    // The separator before the recent archives stays hidden until CARICA_LISTA_rec shows at least
    // one archive.
    m_div_REc->setVisible(false);
    // A hidden template at index 0 of the recent array; loaded archives take indices 1 and up, so
    // menu index i shows List1 row i - 1.
    QAction *modelloRecenti = voce(this, m_t1, "recenti", QStringLiteral("CC"));
    modelloRecenti->setVisible(false);
    recenti.add(0, modelloRecenti);
    m_div1 = separatore(this, m_t1, "m_div1");
    m_t15 = voce(this, m_t1, "m_t15", QStringLiteral("Esci"));

    m_utilxxx = menu(this, "m_utilxxx", QStringLiteral("Utilità"));
    m_ric_dopp = voce(this, m_utilxxx, "m_ric_dopp", QStringLiteral("Ricerca Doppioni"));
    m_diagno = voce(this, m_utilxxx, "m_diagno", QStringLiteral("Diagnostiaca DataBase"));
    m_cal_col = voce(this, m_utilxxx, "m_cal_col", QStringLiteral("Calcolo Collette"));
    m_div4 = separatore(this, m_utilxxx, "m_div4");
    m_converti_excel = voce(this, m_utilxxx, "m_converti_excel", QStringLiteral("Converti Foglio Excel in Mdb per Nuve"));
    m_gen_foglio = voce(this, m_utilxxx, "m_gen_foglio", QStringLiteral("Foglio Excel per trasferimento dati"));
    m_div7 = separatore(this, m_utilxxx, "m_div7");
    m_lingua = voce(this, m_utilxxx, "m_lingua", QStringLiteral("Lingua"));
    m_modling = voce(this, m_utilxxx, "m_modling", QStringLiteral("Modifica lingua"));
    m_agg = voce(this, m_utilxxx, "m_agg", QStringLiteral("Scarica Aggiornamenti (da internet) ..."));
    m_agg_file = voce(this, m_utilxxx, "m_agg_file", QStringLiteral("Scarica Aggiornamenti (da file) ..."));

    m_colonne = menu(this, "m_colonne", QStringLiteral("Colonne"));
    m_visulaTT = voce(this, m_colonne, "m_visulaTT", QStringLiteral("Visualizza Tutte"));
    m_div = separatore(this, m_colonne, "m_div");
    // Index 0 of the column array; Form_Load starts its loop at k = 0 and sets item k's text from
    // Colonne[k + 1][1], so this item is relabelled as the first column.
    QAction *primaColonna = voce(this, m_colonne, "statoCol", QStringLiteral("NomeCC"));
    primaColonna->setCheckable(true);
    primaColonna->setChecked(true);
    statoCol.add(0, primaColonna);

    m_help_T = menu(this, "m_help_T", QStringLiteral("?"));
    m_help = voce(this, m_help_T, "m_help", QStringLiteral("Help"));
    m_divisBo = separatore(this, m_help_T, "m_divisBo");
    m_aboutx = voce(this, m_help_T, "m_aboutx", QStringLiteral("About"));

    // Handlers use text 0 as the message title and text 9 when a recent archive no longer exists.
    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("ATTENZIONE")},
                                     {5, QStringLiteral("File non Compatibile!")},
                                     {6, QStringLiteral("Stai usando ora il file: ")},
                                     {7, QStringLiteral("Aggiungi>>>")},
                                     {8, QStringLiteral("File Esportato con Successo!")},
                                     {9, QStringLiteral("Il file non esiste più!")}});

    // The file dialogs of every window start in the folder of the current archive.
    vb::CommonDialog::setStartFolderHook([] {
        // With no archive open the hook answers an empty string.
        return PercorsoDB.isEmpty() ? QString() : QFileInfo(PercorsoDB).absolutePath();
    });

    // Hidden: it only stores the recent archive paths, most recent first.
    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->hide();
    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));

    // Fixed items and their handlers; a new menu item needs an entry here or choosing it does
    // nothing.
    const std::pair<QAction *, void (Main::*)()> comandi[] = {
        {m_t12, &Main::m_t12_Click},
        {m_t11, &Main::m_t11_Click},
        {m_exp_FL, &Main::m_exp_FL_Click},
        {m_EXCSV, &Main::m_EXCSV_Click},
        {m_t14, &Main::m_t14_Click},
        {m_t15, &Main::m_t15_Click},
        {m_ric_dopp, &Main::m_ric_dopp_Click},
        {m_diagno, &Main::m_diagno_Click},
        {m_cal_col, &Main::m_cal_col_Click},
        {m_converti_excel, &Main::m_converti_excel_Click},
        {m_gen_foglio, &Main::m_gen_foglio_Click},
        {m_lingua, &Main::m_lingua_Click},
        {m_modling, &Main::m_modling_Click},
        {m_agg, &Main::m_agg_Click},
        {m_agg_file, &Main::m_agg_file_Click},
        {m_visulaTT, &Main::m_visulaTT_Click},
        {m_help, &Main::m_help_Click},
        {m_aboutx, &Main::m_aboutx_Click},
    };
    for (const auto &[item, handler] : comandi)
        connect(item, &QAction::triggered, this, handler);

    // Each recent item is tied to recenti_Click with its own index captured by value.
    recenti.setConnector([this](QAction *item, int index) {
        connect(item, &QAction::triggered, this, [this, index] { recenti_Click(index); });
    });
    statoCol.setConnector([this](QAction *item, int index) {
        connect(item, &QAction::triggered, this, [this, item, index] {
            // The menu has already inverted the mark of this checkable item; the handler inverts it itself.
            item->setChecked(!item->isChecked());
            // The net effect is a single toggle made by statoCol_Click, so a direct call of
            // statoCol_Click behaves like a click.
            statoCol_Click(index);
        });
    });
}

// The commands that need an open archive; Form_Load disables and enableArchiveItems enables
// exactly this list, so a new archive-only command belongs here.
QList<QAction *> Main::archiveItems() const
{
    return {m_t14, m_EXCSV, m_ric_dopp, m_gen_foglio, m_diagno, m_exp_FL};
}

void Main::enableArchiveItems()
{
    for (QAction *item : archiveItems())
        item->setEnabled(true);
}

void Main::Form_Load()
{
    // A language change restarts the program: it first makes the same saves as a normal close
    // (the list writes its layout as it closes; the caller then writes ligg.cfg with the new path).
    // The hook lives no longer than this window: with no main window the chooser only writes ligg.cfg.
    Lingue::salvataggi_chiusura = [self = QPointer<Main>(this)](const QString &) {
        if (!self)
            return true;
        // The hook refuses while the card has unsaved edits or a child window will not unload, and
        // saves only after both checks pass.
        if (SchedaModificata || !self->unloadChildren(vb::vbFormCode))
            return false;
        self->salva_chiusura();
        return true;
    };
    // The archive commands stay disabled until enableArchiveItems is called.
    for (QAction *item : archiveItems())
        item->setEnabled(false);
    // FileLingua must be set before traduci_form below, which reads it.
    carica_LL();

    // Each step runs in its own tryStep, so a failure in one does not skip the ones after it.
    tryStep([] { carica_colonne(); });
    // Colonne is read from 1: menu index k shows Colonne[k + 1][1], so k = 0 shows Colonne[1][1].
    for (int k = 0; k <= NumColonne - 1; ++k) {
        tryStep([&] { statoCol.load(k); });
        tryStep([&] { statoCol[k].setText(Colonne[k + 1][1]); });
        tryStep([&] { statoCol[k].setVisible(true); });
        tryStep([&] {
            // A missing key counts as checked, and so does a value that is not a Boolean.
            QAction &item = statoCol[k];
            item.setChecked(true);
            bool segno = true;
            if (leggiBooleano(vb::GetSetting(vb::programTitle(), kSezione, chiaveColonna(k)), segno))
                item.setChecked(segno);
        });
    }

    tryStep([this] { Lingue::traduci_form(this, FileLingua); });
    carica_REC();
    tryStep([this] { togliAvanzi(); });
}

void Main::carica_LL()
{
    // The default language; the first line of ligg.cfg replaces it only when it names an existing
    // file, so an empty or stale file falls back here.
    FileLingua = vb::AppFile(QStringLiteral("lingua/italiano.mdb"));
    tryStep([] {
        const QStringList righe = vb::ReadAnsiOrUtf8Lines(vb::AppFile(QStringLiteral("ligg.cfg")));
        const QString riga = righe.isEmpty() ? QString() : righe.first();
        if (vb::FileExists(riga))
            FileLingua = riga;
    });
}

void Main::salva_colonne()
{
    // Writes "True" or "False", which leggiBooleano reads back as the same state.
    for (int k = 0; k <= NumColonne - 1; ++k)
        vb::SaveSetting(vb::programTitle(), kSezione, chiaveColonna(k),
                        statoCol[k].isChecked() ? QStringLiteral("True") : QStringLiteral("False"));
}

void Main::salva_chiusura()
{
    // A failure here is shown but does not stop the saves that follow.
    try {
        salva_colonne();
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
    // The files of the program folder: one word when it cannot be written, not one failure a file.
    if (!impostazioni_scrivibili())
        return;
    try {
        SALVA_REC();
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
    // Records the language in use; during a language change the chooser then rewrites the file
    // with the new path.
    tryStep([] { vb::WriteAnsiOrUtf8Lines(vb::AppFile(QStringLiteral("ligg.cfg")), {FileLingua}); });
}

bool Main::dopoAttesa(const QString &cosa, std::function<void()> comando)
{
    // With no archive wait running the caller goes on; otherwise the command is handed to
    // afterArchiveWait and true tells the caller to hold back.
    if (!vb::archiveWaitNotOver())
        return false;
    vb::afterArchiveWait(this, cosa, std::move(comando));
    return true;
}

void Main::Form_QueryUnload(bool &cancel, int unloadMode)
{
    // The program closes once a wait for the archive is over: the list would close the archive under the
    // statement that waits, and the end of the program would drop what it is saving.
    if (dopoAttesa(QStringLiteral("si chiude il programma"), [this, unloadMode] { Unload(unloadMode); }))
        cancel = true;
}

void Main::Form_Unload(bool &cancel)
{
    // The saves come before the unsaved-card check, so a close cancelled for the card has already
    // written the settings.
    salva_chiusura();
    if (SchedaModificata) {
        cancel = true;
        return;
    }
    // The hook is cleared only once the close goes ahead.
    Lingue::salvataggi_chiusura = nullptr;
    // The collections window's private copy of its database goes with it (the program ends at once).
    Collette::unload();
    vb::EndProgram();
}

void Main::m_t15_Click() { Unload(); }

// ---- Column menu ----------------------------------------------------------------------------------

void Main::colonneCambiate()
{
    // Listeners hear of column changes only while the archive commands are enabled and one is set.
    if (m_exp_FL->isEnabled() && onColonneCambiate)
        onColonneCambiate();
}

void Main::statoCol_Click(int Index)
{
    statoCol[Index].setChecked(!statoCol[Index].isChecked());
    colonneCambiate();
}

void Main::m_visulaTT_Click()
{
    // Checks every loaded column item, then notifies once.
    for (int k : statoCol.indices())
        statoCol[k].setChecked(true);
    colonneCambiate();
}

// ---- Recent archives ------------------------------------------------------------------------------

void Main::carica_REC()
{
    // The template is hidden again before the list is rebuilt.
    recenti[0].setVisible(false);
    List1->clear();
    // If recent.ini cannot be read the list stays empty and the menu is not rebuilt.
    tryStep([this] {
        const QStringList righe = vb::ReadAnsiOrUtf8Lines(vb::AppFile(QStringLiteral("recent.ini")));
        for (const QString &riga : righe)
            List1->addItem(riga);
        CARICA_LISTA_rec();
    });
}

void Main::CARICA_LISTA_rec()
{
    // Drops every loaded item but the template, so rebuilding leaves no stale entries.
    for (int i : recenti.indices())
        if (i > 0)
            tryStep([&] { recenti.unload(i); });
    // Row i of List1 becomes item i + 1; the separator shows as soon as one item loads.
    for (int i = 0; i <= List1->count() - 1; ++i) {
        tryStep([&] {
            QAction &item = recenti.load(i + 1);
            item.setText(List1->item(i)->text());
            item.setVisible(true);
            m_div_REc->setVisible(true);
        });
    }
}

void Main::AGGIUNGI_rec(const QString &FILEn)
{
    // Comparison ignores case: adding "C:\A.mdb" while "c:\a.mdb" is listed removes the old row
    // and puts the new one on top; past five rows the last, oldest one is dropped.
    const QString chiave = vb::LCase(FILEn);
    for (int i = List1->count() - 1; i >= 0; --i)
        if (vb::LCase(List1->item(i)->text()) == chiave)
            delete List1->takeItem(i);
    List1->insertItem(0, FILEn);
    if (List1->count() > 5)
        delete List1->takeItem(List1->count() - 1);
    CARICA_LISTA_rec();
}

void Main::SALVA_REC()
{
    QStringList righe;
    for (int i = 0; i < List1->count(); ++i)
        righe << List1->item(i)->text();
    // One path a line in List1's order, which carica_REC reads back unchanged.
    vb::WriteAnsiOrUtf8Lines(vb::AppFile(QStringLiteral("recent.ini")), righe);
}

void Main::recenti_Click(int Index)
{
    try {
        const QString percorso = recenti[Index].text();
        if (vb::FileExists(percorso)) {
            xAPRIFILE(percorso);
        } else {
            vb::MsgBox(msTesto[9].text(), vb::vbOKOnly, msTesto[0].text());
            // Index - 1 because index 0 is the template; the row leaves the list at once, and
            // recent.ini follows only when SALVA_REC runs at closing.
            delete List1->takeItem(Index - 1);
            CARICA_LISTA_rec();
        }
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
}

// ---- Menu commands --------------------------------------------------------------------------------
// The archive commands are in Main_archivio.cpp.

void Main::m_ric_dopp_Click()
{
    Scheda::unload();
    CercaDoppi::instance().Show(vb::vbModal);
}

void Main::m_diagno_Click() { diagnostica_database(); }

void Main::m_cal_col_Click() { Collette::instance().Show(); }

void Main::m_converti_excel_Click() { ConvertiEX_MD::instance().Show(vb::vbModal); }

void Main::m_gen_foglio_Click() { Gen_excel::instance().Show(vb::vbModal); }

void Main::m_lingua_Click()
{
    Scheda::unload();
    Lingua::instance().Show(vb::vbModal);
}

void Main::m_modling_Click()
{
    Scheda::unload();
    Traduci::instance().Show(vb::vbModal);
}

void Main::m_agg_Click()
{
    // False selects the internet source; the file command sets it true after filling FileAgg.
    AggDaFile = false;
    LiveUpdateX::instance().Show(vb::vbModal);
}

void Main::m_agg_file_Click()
{
    tryStep([this] {
        CommonDialog1.FileName.clear();
        CommonDialog1.DialogTitle = Lingue::traduci_testo(QStringLiteral("Seleziona file di aggiornamento!"));
        CommonDialog1.Flags = vb::cdlOFNHideReadOnly;
        CommonDialog1.Filter = QStringLiteral("File ZIP|*.zip");
        CommonDialog1.FilterIndex = 1;
        // A cancelled dialog leaves FileAgg and AggDaFile as they were and shows no updater.
        if (!CommonDialog1.ShowOpen(this))
            return;
        FileAgg = CommonDialog1.FileName;
        AggDaFile = true;
        LiveUpdateX::instance().Show(vb::vbModal);
    });
}

void Main::m_help_Click()
{
    const QString guida = vb::AppFile(QStringLiteral("HELP NUVE.rtf"));
    // Returns at once when the document opened.
    if (vb::OpenDocument(guida))
        return;
    // A missing file, or no program on this desktop that opens it: the user is told, not left waiting.
    const QString testo =
        Lingue::tradotto(QStringLiteral("Impossibile aprire la guida: manca il file o un programma che lo apra."));
    vb::MsgBox(testo + QStringLiteral("\n") + guida, vb::vbOKOnly | vb::vbExclamation, msTesto[0].text());
}

void Main::m_aboutx_Click() { About1::instance().Show(vb::vbModal); }
