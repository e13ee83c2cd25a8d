#include "installer/Installazione.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/forms/msgbox.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"

namespace Installazione {

namespace {

const QByteArray kIntestazione = "NUVE installazione";
const QString kAccantonato = QStringLiteral("vecchio");

[[noreturn]] void fallisci(int errnum) { throw VbError(vb::SystemErrorText(errnum), errnum); }

QByteArray nativo(const QString &percorso) { return QFile::encodeName(percorso); }

QString percorso(const QString &cartella, const QString &nome) { return cartella + QLatin1Char('/') + nome; }
QString accantonato(const QString &cartella, const QString &nome)
{
    return vb::SwapFile::workPathFor(percorso(cartella, nome), kAccantonato);
}
QString lavoro(const QString &cartella, const QString &nome) { return vb::SwapFile::workPathFor(percorso(cartella, nome)); }

bool esiste(const QString &p)
{
    struct stat info {};
    return ::lstat(nativo(p).constData(), &info) == 0;
}

// The folder locked for one run: answers the descriptor holding the lock, or -1 when another run holds
// it (errno EWOULDBLOCK) or the folder cannot be opened or locked (another errno: nobody is kept out).
int blocca(const QString &cartella)
{
    return vb::TryLock(cartella, false);
}

void sblocca(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

struct Giornale {
    QString fase;
    std::map<QString, char> segni;
    QStringList ordine;
};

const char *nomeFase(char fase) { return fase == 'c' ? "copia" : fase == 's' ? "sostituzione" : "fatto"; }

// A journal's text as the installer writes it.
QByteArray testoGiornale(const char *fase, const QStringList &nomi, const std::map<QString, char> &segni)
{
    QByteArray testo = kIntestazione + '\n' + fase + '\n';
    for (const QString &nome : nomi) {
        testo += segni.at(nome);
        testo += '\t';
        testo += QUrl::toPercentEncoding(nome);
        testo += '\n';
    }
    return testo;
}

bool eCartella(const QString &p)
{
    struct stat info {};
    return ::lstat(nativo(p).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether the installer can have written this entry for the folder as it stands. It swaps files only:
// a file kept aside ('V') is a file or a link under both its names, and a new file ('N', 'P') never
// takes the place of a folder of the program (its languages, the update), unless its copy still waits
// beside it, not swapped in (a folder put there by someone else while the install ran).
bool vocePossibile(const QString &cartella, const QString &nome, char segno)
{
    if (segno == 'V')
        return !eCartella(percorso(cartella, nome)) && !eCartella(accantonato(cartella, nome));
    if (segno == 'N' || segno == 'P') {
        struct stat copia {};
        return !eCartella(percorso(cartella, nome))
               || (::lstat(nativo(lavoro(cartella, nome)).constData(), &copia) == 0 && S_ISREG(copia.st_mode));
    }
    return true;
}

// Reads a journal; false when it is not one the installer could have written: anything but a regular
// file (a link, a pipe, a device, a folder), larger than its bound, not in the exact form the
// installer writes (marks of its phase, names nomeAmmesso, each once, no program file marked new), or
// naming a folder of the program as a file it swaps (vocePossibile).
bool leggi(const QString &cartella, const QString &file, Giornale &g)
{
    // Never waits on a pipe, never follows a link.
    const int fd = ::open(nativo(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    QByteArray testo;
    bool letto = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMassimoGiornale;
    while (letto) {
        char blocco[1 << 16];
        const ssize_t n = ::read(fd, blocco, sizeof blocco);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            letto = n == 0;
            break;
        }
        testo.append(blocco, n);
        letto = testo.size() <= kMassimoGiornale;
    }
    ::close(fd);
    if (!letto || !testo.endsWith('\n'))
        return false;
    QList<QByteArray> righe = testo.split('\n');
    righe.removeLast();  // after the last line's end
    if (righe.size() < 2 || righe[0] != kIntestazione || righe.size() - 2 > kMassimoFile)
        return false;
    g.fase = QString::fromLatin1(righe[1]);
    QByteArray segniAmmessi;
    if (g.fase == QLatin1String("copia"))
        segniAmmessi = "?";
    else if (g.fase == QLatin1String("sostituzione") || g.fase == QLatin1String("fatto"))
        segniAmmessi = "VNPX";
    else
        return false;
    for (qsizetype i = 2; i < righe.size(); ++i) {
        const QByteArray &r = righe[i];
        if (r.size() < 3 || r[1] != '\t' || !segniAmmessi.contains(r[0]))
            return false;
        const QByteArray codificato = r.mid(2);
        const QString nome = QUrl::fromPercentEncoding(codificato);
        // Only the names the installer writes, each in the one form it writes it in.
        if (!nomeAmmesso(nome) || QUrl::toPercentEncoding(nome) != codificato || g.segni.count(nome) != 0)
            return false;
        if ((r[0] == 'N' && fileDelProgramma(nome)) || (r[0] == 'P' && !fileDelProgramma(nome)))
            return false;
        if (!vocePossibile(cartella, nome, r[0]))
            return false;
        g.segni[nome] = r[0];
        g.ordine << nome;
    }
    return true;
}

// Keeps a journal the installer did not write under a free name beside it, untouched: answers that
// name, or the empty text (with errno) when it cannot be moved.
QString mettiDaParte(const QString &cartella, const QString &file)
{
    for (int k = 1; k <= 1000; ++k) {
        const QString nome = percorso(cartella, k == 1 ? QStringLiteral("installazione-in-corso.rifiutato")
                                                       : QStringLiteral("installazione-in-corso.rifiutato.%1").arg(k));
        if (esiste(nome))
            continue;
        if (::rename(nativo(file).constData(), nativo(nome).constData()) != 0)
            return QString();
        vb::SyncFolder(cartella);
        return nome;
    }
    errno = EEXIST;
    return QString();
}

// Removes the work files (with their locks) and the files kept aside of the names.
void togliAvanzi(const QString &cartella, const QStringList &nomi)
{
    for (const QString &nome : nomi) {
        const QString copia = lavoro(cartella, nome);
        if (esiste(copia) || esiste(copia + QStringLiteral("-lock")))
            vb::SwapFile::removeLeftoverWork(copia);
        const QString vecchio = accantonato(cartella, nome);
        if (esiste(vecchio))
            QFile::remove(vecchio);
    }
}

// The journal's own work file and its lock, left by a run stopped while it rewrote the journal.
void togliLavoroGiornale(const QString &cartella)
{
    const QString copia = vb::SwapFile::workPathFor(giornale(cartella));
    if (esiste(copia) || esiste(copia + QStringLiteral("-lock")))
        vb::SwapFile::removeLeftoverWork(copia);
}

struct Rimesso {
    QString errore;        // the reason of the first step that failed, or the empty text
    QStringList lasciati;  // program files that were new and stay
};

// Puts the folder back as the journal's marks say it was: a file kept aside goes back to its name (the
// same file, with its content and mode, or the same link), a new file already swapped in goes, a new
// program file stays.
Rimesso rimetti(const QString &cartella, const std::map<QString, char> &segni)
{
    Rimesso esito;
    for (const auto &[nome, segno] : segni) {
        const QByteArray bersaglio = nativo(percorso(cartella, nome));
        if (segno == 'V') {
            const QString vecchio = accantonato(cartella, nome);
            if (esiste(vecchio)) {
                // When it was not swapped yet, both names are the same file and rename() leaves both.
                if (::rename(nativo(vecchio).constData(), bersaglio.constData()) != 0) {
                    if (esito.errore.isEmpty())
                        esito.errore = nome + QStringLiteral(": ") + vb::SystemErrorText(errno);
                    continue;
                }
                QFile::remove(vecchio);
            }
        } else if ((segno == 'N' || segno == 'P') && !esiste(lavoro(cartella, nome)) && esiste(percorso(cartella, nome))) {
            // Its work file is gone: it was swapped in.
            if (segno == 'P')
                esito.lasciati << nome;
            else if (::unlink(bersaglio.constData()) != 0 && esito.errore.isEmpty())
                esito.errore = nome + QStringLiteral(": ") + vb::SystemErrorText(errno);
        }
        const QString copia = lavoro(cartella, nome);
        if (esiste(copia) || esiste(copia + QStringLiteral("-lock")))
            vb::SwapFile::removeLeftoverWork(copia);
    }
    vb::SyncFolder(cartella);
    return esito;
}

}  // namespace

QString giornale(const QString &cartella) { return percorso(cartella, QStringLiteral(".installazione-in-corso")); }

bool nomeAmmesso(const QString &nome)
{
    return !nome.isEmpty() && !nome.startsWith(QLatin1Char('.')) && !nome.contains(QLatin1Char('/')) && !nome.contains(QLatin1Char('\\'))
           && !nome.contains(QChar(0)) && nativo(nome).size() <= 255 && nome.compare(kArchivio, Qt::CaseInsensitive) != 0;
}

bool fileDelProgramma(const QString &nome)
{
    for (const char *programma : {"NUVE", "NUVE.exe", "go", "go.exe"})
        if (nome.compare(QLatin1String(programma), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

Esito riprendi(const QString &cartella)
{
    const QString file = giornale(cartella);
    if (!esiste(file)) {
        // A journal being written when the run was killed, before the run changed anything.
        const QString copia = vb::SwapFile::workPathFor(file);
        if (esiste(copia) || esiste(copia + QStringLiteral("-lock"))) {
            const int fd = blocca(cartella);
            if (fd >= 0 || errno != EWOULDBLOCK)
                togliLavoroGiornale(cartella);
            sblocca(fd);
        }
        return {};
    }
    // A disk that cannot lock (errno other than EWOULDBLOCK) is settled all the same.
    const int fd = blocca(cartella);
    if (fd < 0 && errno == EWOULDBLOCK)
        return {Ripresa::InCorso, QStringLiteral("Un'installazione dell'aggiornamento è in corso in questa cartella.")};
    struct Sblocca {
        int fd;
        ~Sblocca() { sblocca(fd); }
    } sblocco{fd};
    // The journal's new text a stopped run was writing: the journal in place is the one that counts.
    togliLavoroGiornale(cartella);

    Giornale g;
    if (!leggi(cartella, file, g)) {
        const QString mostrato = QDir::toNativeSeparators(file);
        const QString messo = mettiDaParte(cartella, file);
        if (messo.isEmpty())
            return {Ripresa::Scartata,
                    QStringLiteral("Il registro di installazione %1 non è stato scritto dall'installatore: non è stato eseguito, "
                                   "e non si è potuto mettere da parte (%2). Nessun file del programma è stato toccato.")
                        .arg(mostrato, vb::SystemErrorText(errno))};
        return {Ripresa::Scartata, QStringLiteral("Il registro di installazione %1 non è stato scritto dall'installatore: non è stato "
                                                  "eseguito ed è stato messo da parte come %2. Nessun file del programma è stato toccato.")
                                       .arg(mostrato, QDir::toNativeSeparators(messo))};
    }
    if (g.fase == QLatin1String("fatto")) {
        togliAvanzi(cartella, g.ordine);
        QFile::remove(file);
        vb::SyncFolder(cartella);
        return {Ripresa::Completata, QStringLiteral("Un aggiornamento interrotto è stato completato: tutti i nuovi file "
                                                    "erano già al loro posto.")};
    }
    Rimesso rimesso;
    if (g.fase == QLatin1String("sostituzione")) {
        rimesso = rimetti(cartella, g.segni);
        if (!rimesso.errore.isEmpty())
            return {Ripresa::Fallita, QStringLiteral("Un aggiornamento interrotto non si è potuto annullare (%1). "
                                                     "Si riproverà al prossimo avvio.")
                                          .arg(rimesso.errore)};
    }
    togliAvanzi(cartella, g.ordine);
    QFile::remove(file);
    vb::SyncFolder(cartella);
    if (rimesso.lasciati.size() == 1)
        return {Ripresa::Annullata, QStringLiteral("Un aggiornamento interrotto è stato annullato: i file del programma sono tornati "
                                                   "com'erano prima, tranne il file nuovo %1, lasciato al suo posto. "
                                                   "Ripetere l'aggiornamento.")
                                        .arg(rimesso.lasciati[0])};
    if (!rimesso.lasciati.isEmpty())
        return {Ripresa::Annullata, QStringLiteral("Un aggiornamento interrotto è stato annullato: i file del programma sono tornati "
                                                   "com'erano prima, tranne i file nuovi %1, lasciati al loro posto. "
                                                   "Ripetere l'aggiornamento.")
                                        .arg(rimesso.lasciati.join(QStringLiteral(", ")))};
    return {Ripresa::Annullata, QStringLiteral("Un aggiornamento interrotto è stato annullato: i file del programma "
                                               "sono tornati com'erano prima. Ripetere l'aggiornamento.")};
}

Ripresa riprendiEDici(const QString &cartella)
{
    const Esito ripresa = riprendi(cartella);
    if (ripresa.cosa != Ripresa::Nessuna) {
        const bool bene = ripresa.cosa == Ripresa::Completata || ripresa.cosa == Ripresa::Annullata;
        vb::MsgBox(ripresa.messaggio, (bene ? vb::vbInformation : vb::vbExclamation) | vb::vbOKOnly, QStringLiteral("Aggiornamento"));
    }
    return ripresa.cosa;
}

// ---- One run ---------------------------------------------------------------------------------------

Corsa::Corsa(const QString &cartella, const QStringList &nomi) : m_cartella(QFileInfo(cartella).absoluteFilePath()), m_nomi(nomi)
{
    // Only names the journal can hold, so that a stopped run is always settled.
    if (nomi.size() > kMassimoFile)
        throw VbError(QStringLiteral("l'aggiornamento ha più di %1 file").arg(kMassimoFile));
    for (const QString &nome : nomi) {
        if (!nomeAmmesso(nome))
            throw VbError(QStringLiteral("nome di file non ammesso: ") + nome);
        if (!m_segni.emplace(nome, '?').second)
            throw VbError(QStringLiteral("file nominato due volte: ") + nome);
    }
    m_blocco = blocca(m_cartella);
    if (m_blocco < 0 && errno == EWOULDBLOCK)
        throw VbError(QStringLiteral("un'altra installazione è in corso in questa cartella"));
    try {
        scriviGiornale(Fase::Copia);
    } catch (...) {
        sblocca(m_blocco);
        throw;
    }
}

Corsa::~Corsa()
{
    if (!m_chiusa)
        tryStep([this] { annulla(); });
    m_copie.clear();
    m_lotto.reset();
    sblocca(m_blocco);
}

QString Corsa::bersaglio(const QString &nome) const { return percorso(m_cartella, nome); }

vb::SwapBatch &Corsa::lotto()
{
    if (!m_lotto)
        m_lotto.emplace();
    return *m_lotto;
}

void Corsa::scriviGiornale(Fase fase)
{
    const char *nome = nomeFase(fase == Fase::Copia ? 'c' : fase == Fase::Sostituzione ? 's' : 'f');
    const QByteArray testo = testoGiornale(nome, m_nomi, m_segni);
    if (testo.size() > kMassimoGiornale)
        throw VbError(QStringLiteral("i nomi dei file dell'aggiornamento sono troppo lunghi"));
    // Its place is the folder's own: a link there is replaced, never followed.
    vb::SwapFile nuovo(giornale(m_cartella), lotto());
    QFile f(nuovo.workPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(testo) != testo.size() || !f.flush())
        fallisci(f.error() == QFileDevice::ResourceError ? ENOSPC : EIO);
    f.close();
    if (fermata)
        fermata(QStringLiteral("giornale:") + QLatin1String(nome));
    nuovo.commit();
}

void Corsa::copia(const QString &sorgente, const QString &nome)
{
    const QString dove = bersaglio(nome);
    if (vb::FileInUse(dove))
        fallisci(EBUSY);
    struct stat attuale {};
    if (::lstat(nativo(dove).constData(), &attuale) == 0 && S_ISDIR(attuale.st_mode))
        fallisci(EISDIR);
    auto &posto = m_copie[nome];
    posto.reset();
    // Beside the name itself, under the run's one lock (a link there is replaced, never followed).
    posto = std::make_unique<vb::SwapFile>(dove, lotto());
    const int guasto = guastoCopia ? guastoCopia(nome) : 0;
    if (guasto != 0) {
        posto.reset();
        fallisci(guasto);
    }

    const int in = ::open(nativo(sorgente).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        const int e = errno;
        posto.reset();
        fallisci(e);
    }
    struct stat origine {};
    ::fstat(in, &origine);
    // A new file (a link put at the work name meanwhile is not followed).
    const int out = ::open(nativo(posto->workPath()).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int errore = out < 0 ? errno : 0;
    char blocco[1 << 16];
    while (errore == 0) {
        const ssize_t letti = ::read(in, blocco, sizeof blocco);
        if (letti < 0) {
            if (errno == EINTR)
                continue;
            errore = errno;
            break;
        }
        if (letti == 0)
            break;
        for (ssize_t fatto = 0; fatto < letti && errore == 0;) {
            const ssize_t scritti = ::write(out, blocco + fatto, size_t(letti - fatto));
            if (scritti < 0 && errno != EINTR)
                errore = errno;
            else if (scritti > 0)
                fatto += scritti;
        }
    }
    if (errore == 0) {
        // The run bits of the new file (the swap adds those of the file it replaces); the installer and
        // the program always get them. The modification time is the source's.
        struct stat scritto {};
        mode_t modo = ::fstat(out, &scritto) == 0 ? (scritto.st_mode & 0666) : 0644;
        if (origine.st_mode & 0111)
            modo |= 0100 | (origine.st_mode & 0011);
        if (nome == QLatin1String("go") || nome == QLatin1String("NUVE") || nome.compare(QLatin1String("NUVE.exe"), Qt::CaseInsensitive) == 0)
            modo |= 0111;
        const struct timespec tempi[2] = {origine.st_atim, origine.st_mtim};
        if (::fchmod(out, modo) != 0 || ::futimens(out, tempi) != 0)
            errore = errno;
    }
    if (out >= 0 && ::close(out) != 0 && errore == 0)
        errore = errno;
    ::close(in);
    if (errore != 0) {
        posto.reset();  // the work file goes with it
        fallisci(errore);
    }
    if (fermata)
        fermata(QStringLiteral("copia:") + nome);
}

void Corsa::escludi(const QString &nome)
{
    const char prima = m_segni[nome];
    m_segni[nome] = 'X';
    // Once swapping began the journal must know before the work file goes.
    if (prima != '?')
        scriviGiornale(Fase::Sostituzione);
    m_copie.erase(nome);
}

void Corsa::iniziaSostituzione()
{
    // Every copy made to last on disk at once, before anything of the folder changes.
    if (!m_copie.empty() && !vb::SyncFileSystem(m_cartella))
        fallisci(EIO);
    for (const QString &nome : std::as_const(m_nomi)) {
        char &segno = m_segni[nome];
        if (segno == 'X')
            continue;
        const QString dove = bersaglio(nome);
        struct stat info {};
        if (::lstat(nativo(dove).constData(), &info) != 0 || S_ISDIR(info.st_mode)) {
            // Nothing to keep (a folder in its place is no file of the program: its swap fails). A
            // program file is never removed when the install is undone.
            segno = fileDelProgramma(nome) ? 'P' : 'N';
            continue;
        }
        // The file to be replaced keeps a second name: the same file (or the same link), so content and
        // mode stay whole.
        const QString vecchio = accantonato(m_cartella, nome);
        QFile::remove(vecchio);
        if (::link(nativo(dove).constData(), nativo(vecchio).constData()) != 0) {
            // A disk without links: a copy, with the same mode; a link as a link again.
            if (S_ISLNK(info.st_mode)) {
                char testo[4096];
                const ssize_t n = ::readlink(nativo(dove).constData(), testo, sizeof testo - 1);
                if (n < 0)
                    fallisci(errno);
                testo[n] = '\0';
                if (::symlink(testo, nativo(vecchio).constData()) != 0)
                    fallisci(errno);
            } else if (!QFile::copy(dove, vecchio) || !vb::SyncFile(vecchio)) {
                fallisci(errno ? errno : EIO);
            }
        }
        segno = 'V';
    }
    vb::SyncFolder(m_cartella);
    scriviGiornale(Fase::Sostituzione);
}

void Corsa::sostituisci(const QString &nome)
{
    const auto copia = m_copie.find(nome);
    if (copia == m_copie.end())
        return;
    copia->second->commit(true);  // throws VbError naming the file and the reason; flushed before the swap began
    if (fermata)
        fermata(QStringLiteral("sostituzione:") + nome);
}

void Corsa::annulla()
{
    m_chiusa = true;
    // The work files still there are the sign of the files not swapped in: they go after the folder is
    // put back.
    const Rimesso esito = rimetti(m_cartella, m_segni);
    m_copie.clear();
    m_lotto.reset();
    if (!esito.errore.isEmpty())
        throw VbError(esito.errore);
    togliAvanzi(m_cartella, m_nomi);
    QFile::remove(giornale(m_cartella));
    vb::SyncFolder(m_cartella);
}

void Corsa::concludi()
{
    // Every new name on disk before the journal says so.
    vb::SyncFolder(m_cartella);
    scriviGiornale(Fase::Fatto);
    m_chiusa = true;
    if (fermata)
        fermata(QStringLiteral("fatto"));
    m_copie.clear();
    m_lotto.reset();
    togliAvanzi(m_cartella, m_nomi);
    QFile::remove(giornale(m_cartella));
    vb::SyncFolder(m_cartella);
}

}  // namespace Installazione
