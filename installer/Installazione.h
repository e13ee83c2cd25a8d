#pragma once
// An install of new files into the program folder that a kill cannot leave half done.
//
// A run first writes its journal (".installazione-in-corso" in the program folder) naming every file,
// then copies each new file beside its target (vb::SwapFile's work file). Once all are there, it keeps
// each file that will be replaced aside (".<name>.vecchio", a second name of the same file, so its
// content and mode stay as they are), marks the journal and swaps the new files in one by one. Only
// when all are in does the journal say so, and the files kept aside go.
//
// Whoever starts next (the installer, or the main program) finds a journal left by a run that was
// stopped and settles it with riprendi(): stopped while copying or swapping, the folder is put back as
// it was; stopped after the last swap, the install is finished. A run that is going on holds a lock on
// the folder, so nobody settles it meanwhile.
//
// The journal is input like any file on the disk: it is acted on only when the installer could have
// written it (a regular file, not a link, of bounded size, written in its exact form, every name a plain
// file name of the folder that the installer copies, no program file marked as new, no folder of the
// program named as a file it swaps). Anything else is set aside under a name the user is told, nothing
// is removed, and the start goes on.
//
// Every name is the program folder's own: a link in the folder under a name is replaced by the new file
// and put back as a link, never followed, so nothing outside the folder is written or removed. A
// program file (NUVE, go) that was missing is kept when the install is undone, and the user told so.
// Thousands of files hold two descriptors in all: the folder's lock and one lock of all the work files
// (vb::SwapBatch).
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/runtime/swapfile.h"

namespace Installazione {

// The journal's name in the program folder.
QString giornale(const QString &cartella);

enum class Ripresa {
    Nessuna,     // no install was interrupted
    Completata,  // every new file was in place: only the leftovers were removed
    Annullata,   // the folder is back as it was before the install
    Fallita,     // it could not be settled (the journal stays for the next start)
    InCorso,     // another install is running in the folder
    Scartata,    // the journal is not one the installer writes: set aside, nothing touched
};

// The most names one install has, and the most bytes its journal takes.
inline constexpr int kMassimoFile = 20000;
inline constexpr qint64 kMassimoGiornale = 4 << 20;

// The update's archive, which the installer leaves where it lies (any case of its letters).
inline const QString kArchivio = QStringLiteral("nuve.zip");
// True when the name is one the installer copies: a plain file name of the folder (no "/", "\\", NUL,
// nor empty), not hidden (so neither ".", "..", the journal nor a work file), of at most 255 bytes,
// not the update's archive.
bool nomeAmmesso(const QString &nome);
// The program's own files, never removed when an install is undone: NUVE and go (".exe" on Windows).
bool fileDelProgramma(const QString &nome);

struct Esito {
    Ripresa cosa = Ripresa::Nessuna;
    QString messaggio;  // what the user is told; empty for Nessuna
};

// Settles an install interrupted in the folder, as above. Also removes the hidden copies (".nuovo-*")
// an older installer left behind.
Esito riprendi(const QString &cartella);
// The same at the start of the main program or of the installer: the user is told how it was settled,
// in a box titled "Aggiornamento" (nothing when there was nothing to settle).
Ripresa riprendiEDici(const QString &cartella);

// One install run in the folder. Every failing step throws VbError whose description is the reason in
// the user's words.
class Corsa
{
public:
    // Locks the folder and writes the journal naming the files (nomeAmmesso, each once, at most
    // kMassimoFile).
    Corsa(const QString &cartella, const QStringList &nomi);
    // A run ended without concludi() or annulla() (only a kill skips this) leaves things for riprendi();
    // one left by an exception is put back here.
    ~Corsa();
    Corsa(const Corsa &) = delete;
    Corsa &operator=(const Corsa &) = delete;

    // Copies the source beside the target of `nome`, with the run bits of the source (and all of them
    // for the installer and the program); the target is not touched. The copy is made to last on disk
    // with all the others, before the swap begins.
    void copia(const QString &sorgente, const QString &nome);
    // The file given up: nothing of it is installed.
    void escludi(const QString &nome);
    // Every copy done: keeps the files to be replaced aside and marks the journal.
    void iniziaSostituzione();
    // Swaps the new file of `nome` in (keeping the replaced file's mode with the new run bits).
    void sostituisci(const QString &nome);
    // Puts the folder back as it was (a program file that was missing stays); the journal goes.
    void annulla();
    // Every file swapped in: the journal says so, the files kept aside go, then the journal.
    void concludi();

    // Test hooks: called after each step ("copia:<name>", "sostituzione:<name>", "fatto", and
    // "giornale:<phase>" when the journal's new text is written but not yet in place) so a test can
    // stop the run there as a kill would; and an errno the copy of a file fails with.
    static inline std::function<void(const QString &passo)> fermata;
    static inline std::function<int(const QString &nome)> guastoCopia;

private:
    enum class Fase { Copia, Sostituzione, Fatto };
    void scriviGiornale(Fase fase);
    QString bersaglio(const QString &nome) const;

    QString m_cartella;
    QStringList m_nomi;
    // per name: '?' not known yet, 'V' kept aside, 'N' new, 'P' a new program file, 'X' given up
    std::map<QString, char> m_segni;
    vb::SwapBatch &lotto();
    std::optional<vb::SwapBatch> m_lotto;  // the lock of every work file while the run is open; outlives them
    std::map<QString, std::unique_ptr<vb::SwapFile>> m_copie;
    int m_blocco = -1;
    bool m_chiusa = false;
};

}  // namespace Installazione
