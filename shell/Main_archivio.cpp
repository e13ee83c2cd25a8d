// The main window's archive commands: open (with the format probes), new, recent, add from another file
// (an archive, an older-format archive or a text dump), the export of the listed cards into a new
// archive, and the text dump of the whole archive.
#include "shell/Main.h"

#include <QDir>
#include <QFileInfo>
#include <memory>
#include <optional>


#include "cards/Registro.h"
#include "cards/Sch_Mat.h"
#include "cards/Sch_Pub.h"
#include "cards/Sch_loc.h"
#include "cards/Scheda.h"
#include "exchange/LogFR.h"
#include "exchange/perdite.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"
#include "platform/forms/archivewait.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Archivi.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "shell/Progresso.h"
#include "stats/Temporanei.h"

using namespace Globali;

namespace {

// The data control tried on a record source: true when it opens.
bool prova(db::DataControl *dati, const QString &sorgente)
{
    try {
        dati->setDatabaseName(FileImporta);
        dati->setRecordSource(sorgente);
        dati->refresh();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// What a copy between archives could not take over.
struct Perdite {
    int schede = 0;         // cards not copied
    int righeRegistri = 0;  // premises, materials and publications rows not copied
    int valori = 0;         // values left out of rows that were copied
    QStringList tabelle;    // register tables that could not be read at all

    bool nulla() const { return !schede && !righeRegistri && !valori && tabelle.isEmpty(); }
};

// The new archive's file refused a row for a reason of its own (copiaRighe).
struct NuovoNonScritto {
    VbError errore;
};

// Copies the source's rows from its current one to the end into new rows of the target, field by
// position from 1 (the target gives every row its own key). A row the target refuses is left out and
// counted; a value it refuses leaves that field empty and is counted. A failure of the target's file
// (it cannot be written, the disk is full or failing) stops the copy with NuovoNonScritto: the caller
// then keeps the file the new archive was to replace.
//
// With `comeSono` (the source is a recordset over a table whose fields the target's table declares
// alike, in the same order), a row whose values are stored just as the layer writes them goes over in
// its stored form, which is what reading and writing it field by field would store; any other row goes
// field by field, with the checks of the recordsets. Where `comeSono` copies runs, the rows whose keys
// rise (as a list in the table's order gives them) go over a run at a time, each run in one statement,
// and only the rows a run stops at go one by one.
void copiaRighe(db::Recordset &da, db::Recordset &a, int &righePerse, int &valoriPersi,
                db::RowCopy *comeSono = nullptr)
{
    const int campi = da.fieldCount();
    const db::RowCopy::Refused rifiutata = [&](const QString &) { ++righePerse; };
    // The copy in stored form hands a row's refusal to `rifiutata` and throws only a failure of the file.
    const auto delFile = [](const auto &passo) {
        try {
            passo();
        } catch (const VbError &e) {
            if (!exchange::rifiuto(e))
                throw NuovoNonScritto{e};
            throw;
        }
    };
    // The current row alone.
    const auto unaRiga = [&] {
        if (comeSono) {
            qint64 chiave = -1;
            tryStep([&] { chiave = da.keyOf(da.bookmark()); });  // a row deleted meanwhile: see below
            if (chiave >= 0 && comeSono->seek(chiave) && comeSono->storedAsWritten()) {
                delFile([&] { comeSono->queue(rifiutata); });
                return;
            }
            delFile([&] { comeSono->flush(rifiutata); });  // the rows before this one first, in their order
        }
        QVariantList riga;
        try {
            riga = da.values();
        } catch (const std::exception &) {
            ++righePerse;
            return;
        }
        a.addNew();
        for (int i = 1; i < campi; ++i) {
            const QVariant &v = riga[i];
            try {
                a.setValue(i, v);
            } catch (const std::exception &) {
                if (!v.isNull() && !(v.typeId() == QMetaType::QString && v.toString().isEmpty()))
                    ++valoriPersi;
            }
        }
        try {
            a.update();
        } catch (const VbError &e) {
            if (!exchange::rifiuto(e))
                throw NuovoNonScritto{e};
            tryStep([&] { a.cancelUpdate(); });
            ++righePerse;
        }
    };
    // A run of fewer rows goes one by one; a run grows while whole runs go over and shrinks to what
    // went over before a stop, so that the rows a stopped run reads in vain stay few. A run reads every
    // row of the table between its first key and its last: it ends where its keys would come further
    // apart than kRada rows for each (a filter that keeps few rows goes one by one, each looked up).
    constexpr size_t kCorsaMinima = 8, kCorsaMassima = 8192;
    constexpr qint64 kRada = 4;
    size_t corsa = 256;
    std::vector<qint64> chiavi;
    std::vector<db::Recordset::Bookmark> segni;
    while (!da.eof()) {
        if (!comeSono || !comeSono->copiesRuns()) {
            unaRiga();
            da.moveNext();
            continue;
        }
        // The rows from the current one whose keys rise, the recordset moved past them.
        chiavi.clear();
        segni.clear();
        while (!da.eof() && chiavi.size() < corsa) {
            db::Recordset::Bookmark segno = 0;
            qint64 chiave = -1;
            if (!tryStep([&] { chiave = da.keyOf(segno = da.bookmark()); })
                || (!chiavi.empty()
                    && (chiave <= chiavi.back() || chiave - chiavi.front() >= kRada * qint64(chiavi.size() + 1))))
                break;
            chiavi.push_back(chiave);
            segni.push_back(segno);
            da.moveNext();
        }
        if (chiavi.empty()) {  // a row whose key cannot be read
            unaRiga();
            da.moveNext();
            continue;
        }
        db::RowCopy::Run fatta;
        if (chiavi.size() >= kCorsaMinima) {
            delFile([&] { comeSono->flush(rifiutata); });  // the rows before the run first
            delFile([&] { fatta = comeSono->copyRun(chiavi); });
            corsa = fatta.done == chiavi.size() ? std::min(corsa * 2, kCorsaMassima)
                                                : std::max(kCorsaMinima, fatta.done * 2);
        }
        if (fatta.done == chiavi.size())
            continue;
        // The row the run stopped at goes alone (told there if a rule refuses it); after a refusal by a
        // rule, and for a short run, every row left of the run does.
        da.setBookmark(segni[fatta.done]);
        const size_t soli = fatta.refused || chiavi.size() < kCorsaMinima ? chiavi.size() - fatta.done : 1;
        for (size_t i = 0; i < soli; ++i) {
            unaRiga();
            da.moveNext();
        }
    }
    if (comeSono)
        delFile([&] { comeSono->flush(rifiutata); });
}

// The copy of the rows of `da` (a recordset over `tabella` of the archive `sorgente`) in their stored
// form into `tabella` of `bersaglio`, when the recordset reads the table's fields in their order and the
// target's table declares the same fields alike; none otherwise.
// With `aCorse`, made before a transaction of the target begins: runs of rows go over in one statement
// each (see db::RowCopy).
std::unique_ptr<db::RowCopy> copiaComeSono(const db::Recordset &da, db::Database &sorgente, db::Database &bersaglio,
                                           const QString &tabella, bool aCorse = false)
{
    std::unique_ptr<db::RowCopy> copia;
    tryStep([&] {
        const db::TableDef td = sorgente.tableDef(tabella);
        const db::TableDef ta = bersaglio.tableDef(tabella);
        if (!da.updatable() || da.fieldCount() != td.fieldCount() || td.fieldCount() != ta.fieldCount()
            || td.fieldCount() == 0 || !td.field(0).autoIncrement || !ta.field(0).autoIncrement)
            return;
        QStringList campi;
        for (int i = 0; i < td.fieldCount(); ++i) {
            const db::FieldDef &x = td.field(i);
            const db::FieldDef &y = ta.field(i);
            if (da.fieldName(i).compare(x.name, Qt::CaseInsensitive) != 0
                || x.name.compare(y.name, Qt::CaseInsensitive) != 0)
                return;
            if (i > 0)
                campi << x.name;
        }
        // refused (3001) where a field is declared otherwise in the two archives
        copia = std::make_unique<db::RowCopy>(sorgente, bersaglio, tabella, campi, db::RowCopy::ByKey{aCorse});
    });
    return copia;
}

}  // namespace

// ---- Files and archives -----------------------------------------------------------------------------

void Main::sostituisciArchivio(vb::SwapFile &nuovo)
{
    const QString conservato = Archivi::sostituisci(nuovo);
    if (!conservato.isEmpty())
        vb::MsgBox(Archivi::avvisoConservato(conservato), vb::vbExclamation, msTesto[0].text());
}

void Main::togliAvanzi()
{
    // What a killed replacement left beside each recent archive, beside the scratch archives of the
    // program folder (tmp.mdb of the dump reader, tempz.mdb of the census: their fixed names, so that
    // what they left goes even when the settings store could not take their note), and wherever a noted
    // replacement was under way (a new archive, an export, a dump, a converted sheet, a language file, a
    // workbook): only the files those replacements make, by their own names. A replacement another
    // running copy holds (a census it is making) keeps its files.
    for (int i = 0; i < List1->count(); ++i)
        vb::SwapFile::removeLeftoversOf(List1->item(i)->text());
    for (const QString &scratch : {vb::AppFile(QStringLiteral("tmp.mdb")), Temporanei::percorso_tempz()})
        vb::SwapFile::removeLeftoversOf(scratch);
    vb::SwapFile::removeRememberedLeftovers();
}

bool Main::rifiutaDestinazione(const QString &percorso)
{
    // No source here: the reason is the open archive (told as such), the model, or none.
    if (Archivi::destinazione(percorso) != Archivi::Rifiuto::Modello)
        return rifiutaArchivioInUso(percorso);
    vb::MsgBox(Archivi::testoModello() + percorso, vb::vbOKOnly, msTesto[0].text());
    return true;
}

bool Main::rifiutaArchivioInUso(const QString &percorso)
{
    if (!Archivi::inUso(percorso))
        return false;
    vb::MsgBox(msTesto[6].text() + percorso, vb::vbOKOnly, msTesto[0].text());
    return true;
}

void Main::preparaDialogo(const QString &filtro, int flags, const QString &titolo)
{
    CommonDialog1.FileName.clear();
    CommonDialog1.DialogTitle = titolo;
    CommonDialog1.Filter = filtro;
    CommonDialog1.FilterIndex = 1;
    CommonDialog1.Flags = flags;
    CommonDialog1.DefaultExt.clear();
}

QString Main::chiediDestinazione(const QString &filtro, const QString &estensione, const QString &titolo)
{
    preparaDialogo(filtro, vb::cdlOFNOverwritePrompt | vb::cdlOFNHideReadOnly, titolo);
    CommonDialog1.DefaultExt = estensione;
    if (!CommonDialog1.ShowSave(this))
        return QString();
    const QString file = CommonDialog1.FileName;
    return rifiutaDestinazione(file) ? QString() : file;
}

// ---- Probes and check -------------------------------------------------------------------------------

bool Main::Ctrl_padron() { return prova(Data1, QStringLiteral("select * from padron order by consejo")); }
bool Main::Ctrl_Fichas() { return prova(Data1, QStringLiteral("select * from fichas order by consejo")); }
bool Main::Ctrl_New() { return prova(Data1, QStringLiteral("select * from schedap order by consiglio")); }

void Main::ChiudiDB()
{
    Data1->setDatabaseName(QString());
    Data1->setRecordSource(QString());
    Data1->refresh();
}

namespace {

// Whether the text fields of schedap of the archive are narrower than the card's boxes (the opening
// would widen them); read without writing.
bool campiStretti(const QString &percorso)
{
    bool stretti = false;
    tryStep([&] {
        db::Database d = db::openDatabase(percorso, true);
        const db::ClosedOnExit chiuso(d);
        const db::TableDef t = d.tableDef(QStringLiteral("schedap"));
        for (const CasellaScheda &c : caselle_scheda()) {
            const int i = t.fieldIndex(QString::fromLatin1(c.campo));
            if (i >= 0 && t.field(i).type == db::dbText && t.field(i).size < c.lunghezza)
                stretti = true;
        }
    });
    return stretti;
}

}  // namespace

bool Main::vediDB()
{
    const auto segnaDoppi = [] { return vb::LCase(campi_schedap()).contains(QStringLiteral("doppi")); };
    // An archive that cannot be written is opened to be read as it is: nothing is written into it, and
    // the user hears of an upgrade it would need.
    const QString rifiuto = db::writeRefusal(PercorsoDB);
    if (!rifiuto.isEmpty()) {
        const bool senzaDoppi = !segnaDoppi();  // an archive the engine cannot open fails here, as below
        // Said once, with the whole reason (the list's title says it in a few words).
        if (senzaDoppi || campiStretti(PercorsoDB))
            vb::MsgBox(Lingue::traduci_testo(QStringLiteral("L'archivio va aggiornato, ma non si può scrivere: "))
                           + PercorsoDB + QStringLiteral("\n") + rifiuto + QStringLiteral("\n\n")
                           + Lingue::traduci_testo(QStringLiteral(
                               "Si apre così com'è, per la sola lettura. Per aggiornarlo, copiarlo dove si può "
                               "scrivere e aprire la copia."))
                           + (senzaDoppi ? QStringLiteral("\n") + Lingue::traduci_testo(QStringLiteral(
                                               "Senza il campo dei doppioni, la ricerca dei doppioni e la selezione "
                                               "multipla non funzionano."))
                                         : QString()),
                       vb::vbExclamation, msTesto[0].text());
        else
            vb::MsgBox(Lingue::traduci_testo(QStringLiteral("Non si può scrivere nell'archivio: ")) + PercorsoDB
                           + QStringLiteral("\n") + rifiuto + QStringLiteral("\n\n")
                           + Lingue::traduci_testo(QStringLiteral(
                               "Si apre per la sola lettura: le schede si vedono, si cercano e si esportano, ma "
                               "nessuna modifica è registrata.")),
                       vb::vbInformation, msTesto[0].text());
        return true;
    }
    if (!segnaDoppi())
        aggiorna_schedap();
    if (segnaDoppi())
        return true;
    vb::MsgBox(Lingue::traduci_testo(QStringLiteral(
                   "Questo archivio non si può aggiornare: non è stato possibile aggiungere il campo dei doppioni."))
                   + QStringLiteral("\n") + PercorsoDB,
               vb::vbCritical, msTesto[0].text());
    return false;
}

Lista &Main::listaVisibile()
{
    Lista &lista = Lista::instance();
    if (!lista.isVisible()) {
        lista.setMdiChildOf(mdiArea());
        lista.Show();
        // An archive that cannot be written says so first in the list's title, where a window of any
        // width shows it, with the reason in a few words (the whole reason was said on opening).
        QString rifiuto, breve;
        tryStep([&] {
            rifiuto = lista.Data1->database().writeRefusal();
            breve = lista.Data1->database().writeRefusalBrief();
        });
        if (!rifiuto.isEmpty())
            lista.setCaption(Lingue::traduci_testo(QStringLiteral("SOLA LETTURA")) + QStringLiteral(" (")
                             + Lingue::traduci_testo(breve) + QStringLiteral(") - ") + lista.Data1->databaseName());
    }
    return lista;
}

void Main::mostraArchivio()
{
    Lista::unload();
    if (!vediDB()) {
        // A refused archive never becomes the current one: the archive accepted last stays current.
        PercorsoDB = archivioAccettato;
        return;
    }
    archivioAccettato = PercorsoDB;
    // The text fields of an archive made by an older model take what the card's boxes take (an archive
    // that cannot be written keeps them: vediDB has said so).
    if (db::writeRefusal(PercorsoDB).isEmpty())
        allarga_schedap();
    listaVisibile();
    enableArchiveItems();
}

namespace {

// The import window for the file FileImporta of kind TipoArchivio: the caption loads it (and it
// describes the source); in an addition its start button takes the caption "Aggiungi>>>".
void importa(const QString &caption, const QString *aggiungi)
{
    LogFR &finestra = LogFR::instance();
    finestra.setCaption(caption);
    if (aggiungi)
        finestra.Command1->setText(*aggiungi);
    finestra.Show(vb::vbModal);
    LogFR::unload();
}

}  // namespace

// ---- "Apri/Converti Archivio" -----------------------------------------------------------------------

void Main::m_t11_Click()
{
    if (dopoAttesa(QStringLiteral("si apre un archivio"), [this] { m_t11_Click(); }))
        return;
    // Its own waits are its own: once over, it closes the list it replaces at once.
    vb::OwnArchiveWork propria;
    vb::HourGlass attesa(this);
    apri_archivio();
}

void Main::apri_archivio()
{
    Scheda::unload();
    FileImporta.clear();
    preparaDialogo(QStringLiteral("File Schede|*.mdb;*.adh|All Files (*.*)|*.*"), vb::cdlOFNHideReadOnly);
    if (!CommonDialog1.ShowOpen(this))
        return;
    const QString file = CommonDialog1.FileName;
    try {
        db::checkArchive(file);  // a damaged archive is refused before anything is written into it
        // The read-only mark goes where the user may take it away (an archive copied from a CD, or
        // marked by hand), so that the archive can be upgraded. One that still cannot be written (its
        // folder or disk, another user's file, an immutable one) opens to be read, its title saying why.
        tryStep([&] { vb::SetAttrNormal(file); });
        db::openDatabase(file).close();  // a file that is no database fails here

        FileImporta = file;
        bool trovato = false;
        RicaricaLista = false;
        // Every probe runs on the same file: one holding both older tables is converted twice.
        if (Ctrl_padron()) {
            TipoArchivio = 2;
            importa(QStringLiteral("File Ex Padron..."), nullptr);
            trovato = true;
        }
        if (Ctrl_Fichas()) {
            TipoArchivio = 1;
            importa(QStringLiteral("File Ex Fichas..."), nullptr);
            trovato = true;
        }
        if (Ctrl_New()) {
            TipoArchivio = 0;
            PercorsoDB = file;
            trovato = true;
            RicaricaLista = true;
        }
        ChiudiDB();
        if (!trovato) {
            FileImporta.clear();
            vb::MsgBox(msTesto[5].text(), vb::vbOKOnly, msTesto[0].text());
        }
        // An own-format archive, or the new archive of a conversion.
        if (RicaricaLista)
            mostraArchivio();
    } catch (const std::exception &e) {
        tryStep([this] { ChiudiDB(); });
        FileImporta.clear();
        vb::ShowError(e);
    }
}

// ---- "Nuovo Archivio" -------------------------------------------------------------------------------

void Main::m_t12_Click()
{
    if (dopoAttesa(QStringLiteral("si crea un nuovo archivio"), [this] { m_t12_Click(); }))
        return;
    // Its own waits are its own: once over, it closes the list it replaces at once.
    vb::OwnArchiveWork propria;
    Scheda::unload();
    FileImporta.clear();
    // A name typed without an extension gets ".mdb", so that the archive shows under "File Schede".
    const QString file = chiediDestinazione(QStringLiteral("File Schede|*.mdb"), QStringLiteral("mdb"));
    if (file.isEmpty())
        return;
    try {
        // The model is copied beside the file and swapped in: an archive replaced here loses no journal
        // to the new one.
        vb::SwapFile nuovo(file, vb::SwapFile::Noted);
        Archivi::copiaModello(nuovo);
        sostituisciArchivio(nuovo);
        PercorsoDB = file;
        mostraArchivio();
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
}

// ---- Recent archive ---------------------------------------------------------------------------------

void Main::xAPRIFILE(const QString &NOMEFILE)
{
    if (dopoAttesa(QStringLiteral("si apre l'archivio ") + NOMEFILE, [this, NOMEFILE] { xAPRIFILE(NOMEFILE); }))
        return;
    // Its own waits are its own: once over, it closes the list it replaces at once.
    vb::OwnArchiveWork propria;
    try {
        // The archive the list shows already: nothing to do, unless another copy replaced its file since
        // the list read it (the list then reads the file now there).
        if (Archivi::stessoFile(NOMEFILE, PercorsoDB) && Lista::isLoaded()) {
            bool sostituito = false;
            tryStep([&] { sostituito = Lista::existing()->Data1->database().replaced(); });
            if (!sostituito)
                return;
        }
        // A damaged archive or a file of another engine is refused before it becomes current: no upgrade,
        // no list over it, and the archive shown so far stays current.
        db::checkArchive(NOMEFILE);
        PercorsoDB = NOMEFILE;
        Lista::unload();
        mostraArchivio();
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
}

// ---- "Aggiungi da altro Archivio" -------------------------------------------------------------------

void Main::m_t14_Click()
{
    if (dopoAttesa(QStringLiteral("si aggiunge da un altro archivio"), [this] { m_t14_Click(); }))
        return;
    // Its own waits are its own: once over, it closes the list it replaces at once.
    vb::OwnArchiveWork propria;
    Scheda::unload();
    FileImporta.clear();
    // Nothing can be added into an archive that cannot be written: said before anything is read.
    if (const QString rifiuto = PercorsoDB.isEmpty() ? QString() : db::writeRefusal(PercorsoDB); !rifiuto.isEmpty()) {
        vb::MsgBox(Lingue::traduci_testo(QStringLiteral("Non si può aggiungere nell'archivio: ")) + PercorsoDB
                       + QStringLiteral("\n") + rifiuto,
                   vb::vbExclamation, msTesto[0].text());
        return;
    }
    preparaDialogo(QStringLiteral("File Schede|*.mdb;*.adh;*.csv|All Files (*.*)|*.*"), vb::cdlOFNHideReadOnly);
    if (!CommonDialog1.ShowOpen(this))
        return;
    FileImporta = CommonDialog1.FileName;
    const QString aggiungi = msTesto[7].text();
    try {
        if (vb::LCase(vb::Right(FileImporta, 3)) == QLatin1String("csv")) {
            // A text dump: its rows go into a fresh copy of the model, tmp.mdb, which is then added.
            const QString tmp = vb::AppFile(QStringLiteral("tmp.mdb"));
            if (rifiutaArchivioInUso(tmp)) {
                FileImporta.clear();
                return;
            }
            Progresso::unload();
            Progresso::instance().Show();
            // A dump of the old program without sections for some tables: from an archive without them,
            // or a copy cut short at a line end? The user knows; No, the default, reads nothing.
            const auto chiedi = [this](const QStringList &tabelle) {
                const QString domanda =
                    Lingue::traduci_testo(QStringLiteral(
                        "Il file %1 non contiene le tabelle \"%2\". Può essere incompleto (una copia interrotta) "
                        "oppure venire da un archivio che non le ha.\nLeggere i dati che contiene, senza quelle "
                        "tabelle?"))
                        .arg(FileImporta, tabelle.join(QStringLiteral("\", \"")));
                return vb::MsgBox(domanda, vb::vbYesNo | vb::vbQuestion | vb::vbDefaultButton2, msTesto[0].text())
                       == vb::vbYes;
            };
            bool letto = false;
            try {
                letto = importa_testo(FileImporta, chiedi);
            } catch (...) {
                Progresso::unload();
                throw;
            }
            if (!letto) {
                if (!importa_testo_rinuncia)
                    vb::MsgBox(msTesto[5].text() + FileImporta, vb::vbOKOnly, msTesto[0].text());
                Progresso::unload();
                FileImporta.clear();
                return;
            }
            FileImporta = tmp;
            Progresso::unload();
            if (!importa_testo_riepilogo.isEmpty())
                vb::MsgBox(importa_testo_riepilogo, vb::vbExclamation, msTesto[0].text());
        }

        // Never the open archive into itself, whatever the spelling of its path.
        if (rifiutaArchivioInUso(FileImporta))
            return;
        db::checkArchive(FileImporta);
        db::openDatabase(FileImporta).close();  // a file that is no database fails here

        RicaricaLista = false;
        bool trovato = false;
        if (Ctrl_padron()) {
            TipoArchivio = 2;
            importa(QStringLiteral("File Ex Padron..."), &aggiungi);
            trovato = true;
        }
        if (Ctrl_Fichas()) {
            TipoArchivio = 1;
            importa(QStringLiteral("File Ex Fichas..."), &aggiungi);
            trovato = true;
        }
        if (Ctrl_New()) {
            TipoArchivio = 0;
            importa(QStringLiteral("File Nuve..."), &aggiungi);
            RicaricaLista = true;
            trovato = true;
        }
        ChiudiDB();
        if (!trovato) {
            FileImporta.clear();
            vb::MsgBox(msTesto[5].text(), vb::vbOKOnly, msTesto[0].text());
        }
        listaVisibile().Data_refresh();
    } catch (const std::exception &e) {
        tryStep([this] { ChiudiDB(); });
        FileImporta.clear();
        vb::ShowError(e);
    }
}

// ---- "Esporta Con Filtro" ---------------------------------------------------------------------------

void Main::m_exp_FL_Click()
{
    // A name typed without an extension gets ".mdb", so that the archive shows under "File Schede".
    const QString file = chiediDestinazione(QStringLiteral("File Schede|*.mdb"), QStringLiteral("mdb"), m_exp_FL->text());
    if (file.isEmpty())
        return;

    vb::HourGlass attesa(this);
    Perdite perse;
    try {
        // The export is built beside the file and swapped in once written.
        vb::SwapFile nuovo(file, vb::SwapFile::Noted);
        Archivi::copiaModello(nuovo);
        Lista &lista = listaVisibile();
        db::Database da = db::openDatabase(lista.Data1->databaseName());
        db::ClosedOnExit chiudiDa(da);
        db::Recordset schede = lista.Data1->recordset().clone();
        db::Database a = db::openNewFile(nuovo.workPath());
        db::ClosedOnExit chiudiA(a);
        db::Recordset nuove = a.openRecordset(QStringLiteral("select * from schedap"));

        // The cards in the list's order (its filter and sort), then the register rows of the list's
        // filter, as each register carries it over (loading and closing a register purges its rows
        // without a council).
        {
            // The cards' copy reads the open archive from the new file's connection too, for runs of
            // cards in one statement: the new file's transaction takes the archive for reading as it
            // begins and lets it go at its end, so that the registers' purge finds the archive free.
            std::unique_ptr<db::RowCopy> comeSono = copiaComeSono(schede, da, a, QStringLiteral("schedap"), true);
            // One read of the open archive for all its rows, not a lock taken and checked for each; it
            // holds the archive before the new file's transaction takes it too.
            const db::ReadTransaction lettura(da);
            db::Statement(da, QStringLiteral("select id from schedap where id = 0")).next();
            std::optional<db::WriteTransaction> transazione;
            try {
                transazione.emplace(a);
            } catch (const VbError &e) {
                // Another copy is about to write the archive, and waits for this one's read: the cards
                // go one by one, read through that read alone.
                if (!comeSono || !comeSono->copiesRuns() || e.number() != 3218)
                    throw;
                comeSono.reset();  // the archive let go first
                comeSono = copiaComeSono(schede, da, a, QStringLiteral("schedap"));
                transazione.emplace(a);
            }
            copiaRighe(schede, nuove, perse.schede, perse.valori, comeSono.get());
            transazione->commit();
        }
        nuove.close();
        db::WriteTransaction transazione(a);
        const auto registro = [&](auto caricaScarica, const QString &tabella) {
            tryStep(caricaScarica);
            // A table that cannot be read, or that the new archive lacks, is told and left out; a failure
            // of the new archive's file stops the export.
            try {
                db::Recordset righe = da.openRecordset(QStringLiteral("select * from ") + tabella
                                                       + QStringLiteral(" where id <> 0 ")
                                                       + Registri::filtro_risorse(tabella, da));
                db::Recordset destinazione;
                try {
                    destinazione = a.openRecordset(QStringLiteral("select * from ") + tabella);
                } catch (const VbError &e) {
                    if (!exchange::forma(e))
                        throw NuovoNonScritto{e};
                    throw;
                }
                const db::ReadTransaction lettura(da);
                std::unique_ptr<db::RowCopy> comeSono = copiaComeSono(righe, da, a, tabella);
                copiaRighe(righe, destinazione, perse.righeRegistri, perse.valori, comeSono.get());
            } catch (const std::exception &e) {
                perse.tabelle << QStringLiteral("\"%1\": %2").arg(tabella, QString::fromUtf8(e.what()));
            }
        };
        registro([] { Sch_Mat::instance(); Sch_Mat::unload(); }, QStringLiteral("materiali"));
        registro([] { Sch_loc::instance(); Sch_loc::unload(); }, QStringLiteral("locali"));
        registro([] { Sch_Pub::instance(); Sch_Pub::unload(); }, QStringLiteral("pubblicazioni"));
        transazione.commit();
        a.close();
        da.close();
        sostituisciArchivio(nuovo);
    } catch (const NuovoNonScritto &n) {
        vb::MsgBox(Lingue::traduci_testo(QStringLiteral("Esportazione interrotta: il file è rimasto com'era."))
                       + QLatin1Char('\n') + file + QLatin1Char('\n') + n.errore.description(),
                   vb::vbCritical, msTesto[0].text());
        return;
    } catch (const std::exception &e) {
        vb::ShowError(e);
        return;
    }

    if (perse.nulla()) {
        vb::MsgBox(file + QStringLiteral(" >>> ") + msTesto[8].text(), vb::vbOKOnly);
        return;
    }
    QStringList righe;
    righe << file + QStringLiteral(" >>> ")
                 + Lingue::traduci_testo(QStringLiteral("Esportazione incompleta:"));
    if (perse.schede)
        righe << Lingue::traduci_testo(QStringLiteral("schede non copiate: %1")).arg(perse.schede);
    if (perse.righeRegistri)
        righe << Lingue::traduci_testo(QStringLiteral("righe di locali, materiali e pubblicazioni non copiate: %1"))
                     .arg(perse.righeRegistri);
    if (perse.valori)
        righe << Lingue::traduci_testo(QStringLiteral("valori non copiati: %1")).arg(perse.valori);
    for (const QString &t : perse.tabelle)
        righe << Lingue::traduci_testo(QStringLiteral("tabella non letta %1")).arg(t);
    vb::MsgBox(righe.join(QLatin1Char('\n')), vb::vbExclamation, msTesto[0].text());
}

// ---- "Esporta in CSV..." ----------------------------------------------------------------------------

void Main::m_EXCSV_Click()
{
    Scheda::unload();
    // A name typed without an extension gets ".csv", so that "Aggiungi da altro Archivio" reads it as a dump.
    const QString file = chiediDestinazione(QStringLiteral("File CSV|*.csv"), QStringLiteral("csv"));
    if (file.isEmpty())
        return;
    Progresso::unload();
    try {
        const QString archivio = listaVisibile().Data1->databaseName();
        Progresso::instance().Show();
        esporta_testo(archivio, file);
    } catch (const std::exception &e) {
        Progresso::unload();
        vb::ShowError(e);
        return;
    }
    Progresso::unload();
}
