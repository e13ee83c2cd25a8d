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

// Reads a journal; false when it is not one.
bool leggi(const QString &file, Giornale &g)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> righe = f.readAll().split('\n');
    if (righe.size() < 2 || righe[0] != kIntestazione)
        return false;
    g.fase = QString::fromLatin1(righe[1]);
    for (qsizetype i = 2; i < righe.size(); ++i) {
        const QByteArray &r = righe[i];
        if (r.isEmpty())
            continue;
        if (r.size() < 3 || r[1] != '\t')
            return false;
        const QString nome = QUrl::fromPercentEncoding(r.mid(2));
        g.segni[nome] = r[0];
        g.ordine << nome;
    }
    return g.fase == QLatin1String("copia") || g.fase == QLatin1String("sostituzione") || g.fase == QLatin1String("fatto");
}

// Removes the work files and the files kept aside of the names.
void togliAvanzi(const QString &cartella, const QStringList &nomi)
{
    for (const QString &nome : nomi) {
        vb::SwapFile::removeLeftoverWork(lavoro(cartella, nome));
        QFile::remove(accantonato(cartella, nome));
    }
}

// Puts the folder back as the journal's marks say it was: a file kept aside goes back to its name (the
// same file, with its content and mode), a new file already swapped in goes. Answers the reason of the
// first step that failed, or the empty text.
QString rimetti(const QString &cartella, const std::map<QString, char> &segni)
{
    QString errore;
    for (const auto &[nome, segno] : segni) {
        const QByteArray bersaglio = nativo(percorso(cartella, nome));
        if (segno == 'V') {
            const QString vecchio = accantonato(cartella, nome);
            if (esiste(vecchio)) {
                // When it was not swapped yet, both names are the same file and rename() leaves both.
                if (::rename(nativo(vecchio).constData(), bersaglio.constData()) != 0) {
                    if (errore.isEmpty())
                        errore = nome + QStringLiteral(": ") + vb::SystemErrorText(errno);
                    continue;
                }
                QFile::remove(vecchio);
            }
        } else if (segno == 'N' && !esiste(lavoro(cartella, nome))) {
            // Its work file is gone: it was swapped in.
            if (esiste(percorso(cartella, nome)) && ::unlink(bersaglio.constData()) != 0 && errore.isEmpty())
                errore = nome + QStringLiteral(": ") + vb::SystemErrorText(errno);
        }
        vb::SwapFile::removeLeftoverWork(lavoro(cartella, nome));
    }
    vb::SyncFolder(cartella);
    return errore;
}

}  // namespace

QString giornale(const QString &cartella) { return percorso(cartella, QStringLiteral(".installazione-in-corso")); }

Esito riprendi(const QString &cartella)
{
    // The hidden copies an older installer wrote beside their targets.
    const QStringList vecchieCopie = QDir(cartella).entryList({QStringLiteral(".nuovo-*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &nome : vecchieCopie)
        QFile::remove(percorso(cartella, nome));

    const QString file = giornale(cartella);
    if (!esiste(file)) {
        // A journal being written when the run was killed, before the run changed anything.
        if (esiste(vb::SwapFile::workPathFor(file))) {
            const int fd = blocca(cartella);
            if (fd >= 0)
                QFile::remove(vb::SwapFile::workPathFor(file));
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

    Giornale g;
    if (!leggi(file, g))
        return {Ripresa::Fallita, QStringLiteral("Un'installazione interrotta ha lasciato il registro %1, che non si può leggere: "
                                                 "controllare i file del programma.")
                                      .arg(QDir::toNativeSeparators(file))};
    if (g.fase == QLatin1String("fatto")) {
        togliAvanzi(cartella, g.ordine);
        QFile::remove(file);
        vb::SyncFolder(cartella);
        return {Ripresa::Completata, QStringLiteral("Un aggiornamento interrotto è stato completato: tutti i nuovi file "
                                                    "erano già al loro posto.")};
    }
    if (g.fase == QLatin1String("sostituzione")) {
        const QString errore = rimetti(cartella, g.segni);
        if (!errore.isEmpty())
            return {Ripresa::Fallita, QStringLiteral("Un aggiornamento interrotto non si è potuto annullare (%1). "
                                                     "Si riproverà al prossimo avvio.")
                                          .arg(errore)};
    }
    togliAvanzi(cartella, g.ordine);
    QFile::remove(file);
    vb::SyncFolder(cartella);
    return {Ripresa::Annullata, QStringLiteral("Un aggiornamento interrotto è stato annullato: i file del programma "
                                               "sono tornati com'erano prima. Ripetere l'aggiornamento.")};
}

// ---- One run ---------------------------------------------------------------------------------------

Corsa::Corsa(const QString &cartella, const QStringList &nomi) : m_cartella(QFileInfo(cartella).absoluteFilePath()), m_nomi(nomi)
{
    m_blocco = blocca(m_cartella);
    if (m_blocco < 0 && errno == EWOULDBLOCK)
        throw VbError(QStringLiteral("un'altra installazione è in corso in questa cartella"));
    for (const QString &nome : nomi)
        m_segni[nome] = '?';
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
    sblocca(m_blocco);
}

QString Corsa::bersaglio(const QString &nome) const { return percorso(m_cartella, nome); }

void Corsa::scriviGiornale(Fase fase)
{
    QByteArray testo = kIntestazione + '\n';
    testo += fase == Fase::Copia ? "copia" : fase == Fase::Sostituzione ? "sostituzione" : "fatto";
    testo += '\n';
    for (const QString &nome : std::as_const(m_nomi)) {
        testo += m_segni[nome];
        testo += '\t';
        testo += QUrl::toPercentEncoding(nome);
        testo += '\n';
    }
    vb::SwapFile nuovo(giornale(m_cartella));
    QFile f(nuovo.workPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(testo) != testo.size() || !f.flush())
        fallisci(f.error() == QFileDevice::ResourceError ? ENOSPC : EIO);
    f.close();
    nuovo.commit();
}

void Corsa::copia(const QString &sorgente, const QString &nome)
{
    const QString dove = bersaglio(nome);
    if (vb::FileInUse(dove))
        fallisci(EBUSY);
    if (QFileInfo(dove).isDir())
        fallisci(EISDIR);
    auto &posto = m_copie[nome];
    posto = std::make_unique<vb::SwapFile>(dove);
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
        if (::fchmod(out, modo) != 0 || ::futimens(out, tempi) != 0 || ::fsync(out) != 0)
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
    for (const QString &nome : std::as_const(m_nomi)) {
        char &segno = m_segni[nome];
        if (segno == 'X')
            continue;
        const QString dove = bersaglio(nome);
        struct stat info {};
        if (::lstat(nativo(dove).constData(), &info) != 0 || S_ISDIR(info.st_mode)) {
            segno = 'N';  // nothing to keep (a folder in its place is no file of the program: its swap fails)
            continue;
        }
        // The file to be replaced keeps a second name: the same file, so content and mode stay whole.
        const QString vecchio = accantonato(m_cartella, nome);
        QFile::remove(vecchio);
        if (::link(nativo(dove).constData(), nativo(vecchio).constData()) != 0) {
            // A disk without links: a copy, with the same mode.
            if (!QFile::copy(dove, vecchio) || !vb::SyncFile(vecchio))
                fallisci(errno ? errno : EIO);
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
    copia->second->commit();  // throws VbError naming the file and the reason
    if (fermata)
        fermata(QStringLiteral("sostituzione:") + nome);
}

void Corsa::annulla()
{
    m_chiusa = true;
    // The work files still there are the sign of the files not swapped in: they go after the folder is
    // put back.
    const QString errore = rimetti(m_cartella, m_segni);
    m_copie.clear();
    if (!errore.isEmpty())
        throw VbError(errore);
    togliAvanzi(m_cartella, m_nomi);
    QFile::remove(giornale(m_cartella));
    vb::SyncFolder(m_cartella);
}

void Corsa::concludi()
{
    scriviGiornale(Fase::Fatto);
    m_chiusa = true;
    if (fermata)
        fermata(QStringLiteral("fatto"));
    m_copie.clear();
    togliAvanzi(m_cartella, m_nomi);
    QFile::remove(giornale(m_cartella));
    vb::SyncFolder(m_cartella);
}

}  // namespace Installazione
