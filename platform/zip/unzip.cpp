#include "platform/zip/unzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QCryptographicHash>
#include <QHash>
#include <QPasswordDigestor>

#include <cstdio>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/runtime/error.h"
#include "platform/runtime/swapfile.h"

namespace unzip {

namespace {

struct ChiudiZip {
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ChiudiVoce {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

Risultato fallito(int codice, const QString &descrizione)
{
    Risultato r;
    r.codice = codice;
    r.descrizione = descrizione;
    return r;
}

QString nomeStampabile(const char *nome) { return QString::fromUtf8(nome ? nome : ""); }

// The Unix mode an entry carries, 0 when it was not made on a Unix system.
quint32 modoUnix(zip_t *z, zip_uint64_t i)
{
    zip_uint8_t sistema = 0;
    zip_uint32_t attributi = 0;
    if (zip_file_get_external_attributes(z, i, 0, &sistema, &attributi) != 0 || sistema != ZIP_OPSYS_UNIX)
        return 0;
    return attributi >> 16;
}

quint32 le(const char *p, int n)
{
    quint32 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | quint8(p[i]);
    return v;
}

// True when a stored name of the archive's central directory holds a NUL byte (libzip hands such a name
// over with the NUL turned into a blank, so the raw directory is read here). A directory that cannot
// be walked answers false: libzip then judges the archive.
bool nomeConNul(const QString &archivio)
{
    QFile f(archivio);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 coda = qMin<qint64>(f.size(), 65557);
    f.seek(f.size() - coda);
    const QByteArray fine = f.read(coda);
    const qsizetype fineCd = fine.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (fineCd < 0 || fine.size() - fineCd < 22)
        return false;
    quint64 voci = le(fine.constData() + fineCd + 10, 2);
    quint64 inizio = le(fine.constData() + fineCd + 16, 4);
    if ((voci == 0xFFFF || inizio == 0xFFFFFFFF) && fineCd >= 20
        && fine.mid(fineCd - 20, 4) == QByteArrayLiteral("PK\x06\x07")) {
        const quint64 record = quint64(le(fine.constData() + fineCd - 12, 4)) | (quint64(le(fine.constData() + fineCd - 8, 4)) << 32);
        if (!f.seek(qint64(record)))
            return false;
        const QByteArray r = f.read(56);
        if (r.size() < 56 || !r.startsWith(QByteArrayLiteral("PK\x06\x06")))
            return false;
        voci = quint64(le(r.constData() + 32, 4)) | (quint64(le(r.constData() + 36, 4)) << 32);
        inizio = quint64(le(r.constData() + 48, 4)) | (quint64(le(r.constData() + 52, 4)) << 32);
    }
    if (!f.seek(qint64(inizio)))
        return false;
    for (quint64 i = 0; i < voci; ++i) {
        const QByteArray testa = f.read(46);
        if (testa.size() < 46 || !testa.startsWith(QByteArrayLiteral("PK\x01\x02")))
            return false;
        const quint32 lunghezza = le(testa.constData() + 28, 2);
        const quint32 altro = le(testa.constData() + 30, 2) + le(testa.constData() + 32, 2);
        if (f.read(lunghezza).contains('\0'))
            return true;
        if (!f.seek(f.pos() + altro))
            return false;
    }
    return false;
}

// Gives a file just written the run bits of its entry: those of a Unix entry (a run bit for anyone
// gives one to the owner), and every one for the installer and the program, whatever the archive says.
bool daiEsecuzione(const QString &percorso, const QString &nome, quint32 modo)
{
    const QByteArray p = QFile::encodeName(percorso);
    struct stat info {};
    if (::stat(p.constData(), &info) != 0)
        return false;
    mode_t bits = info.st_mode & 0666;
    if (modo & 0111)
        bits |= 0100 | (modo & 0011);
    if (nome == QLatin1String("go") || nome == QLatin1String("NUVE"))
        bits |= 0111;
    return ::chmod(p.constData(), bits) == 0;
}

// The traditional PKWARE encryption: the keys the password gives, and the header they open.
class ChiaviPkware
{
public:
    explicit ChiaviPkware(const QByteArray &password)
    {
        for (const char c : password)
            aggiorna(quint8(c));
    }
    quint8 decifra(quint8 c)
    {
        const quint32 t = (m_k[2] | 2) & 0xFFFF;
        const quint8 chiaro = c ^ quint8((t * (t ^ 1)) >> 8);
        aggiorna(chiaro);
        return chiaro;
    }

private:
    static quint32 crc(quint32 k, quint8 c)
    {
        k ^= c;
        for (int i = 0; i < 8; ++i)
            k = (k & 1) ? (k >> 1) ^ 0xEDB88320u : k >> 1;
        return k;
    }
    void aggiorna(quint8 c)
    {
        m_k[0] = crc(m_k[0], c);
        m_k[1] = (m_k[1] + (m_k[0] & 0xFF)) * 134775813u + 1;
        m_k[2] = crc(m_k[2], quint8(m_k[1] >> 24));
    }
    quint32 m_k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Judges an encrypted entry before it is opened for reading: Ok when its method is the traditional one
// and its 12-byte header opens with the password (its last byte is the checksum's or the time's high
// byte), PasswordErrata when it does not, Danneggiato when the header cannot be read whole or the
// method is another.
int giudicaCifrata(zip_t *z, zip_uint64_t indice, const zip_stat_t &st, const QByteArray &password)
{
    // WinZip's AES: a salt, then two bytes the key derived from the password must match.
    int sale = 0;
    switch (st.encryption_method) {
    case ZIP_EM_TRAD_PKWARE: break;
    case ZIP_EM_AES_128: sale = 8; break;
    case ZIP_EM_AES_192: sale = 12; break;
    case ZIP_EM_AES_256: sale = 16; break;
    default: return Danneggiato;
    }
    const qsizetype testaMinima = sale ? sale + 2 + 10 : 12;  // AES: salt, check, and the closing code
    if (!(st.valid & ZIP_STAT_COMP_SIZE) || st.comp_size < zip_uint64_t(testaMinima))
        return Danneggiato;
    std::unique_ptr<zip_file_t, ChiudiVoce> grezzo(zip_fopen_index(z, indice, ZIP_FL_ENCRYPTED));
    if (!grezzo)
        return Danneggiato;
    if (sale) {
        QByteArray testa(sale + 2, '\0');
        if (zip_fread(grezzo.get(), testa.data(), zip_uint64_t(testa.size())) != zip_int64_t(testa.size()))
            return Danneggiato;
        const QByteArray chiave = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha1, password, testa.left(sale), 1000,
                                                                     quint64(2 * 2 * sale + 2));
        return chiave.right(2) == testa.right(2) ? Ok : PasswordErrata;
    }
    quint8 testa[12];
    if (zip_fread(grezzo.get(), testa, sizeof testa) != zip_int64_t(sizeof testa))
        return Danneggiato;
    ChiaviPkware chiavi(password);
    quint8 ultimo = 0;
    for (const quint8 c : testa)
        ultimo = chiavi.decifra(c);
    if ((st.valid & ZIP_STAT_CRC) && ultimo == quint8(st.crc >> 24))
        return Ok;
    if (st.valid & ZIP_STAT_MTIME) {
        // The DOS time libzip read the modification time from, in local time as it read it.
        struct tm locale {};
        const time_t quando = st.mtime;
        if (localtime_r(&quando, &locale) && ultimo == quint8((locale.tm_hour << 3) | (locale.tm_min >> 3)))
            return Ok;
    }
    return PasswordErrata;
}

}  // namespace

QString nomeSicuro(const QByteArray &percorso, bool *cartella)
{
    if (cartella)
        *cartella = false;
    if (percorso.isEmpty() || percorso.contains('\0'))
        return QString();
    QString unito = QString::fromUtf8(percorso);
    unito.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only the last part of the path counts: a folder, a drive, a root or ".." steps before it are
    // dropped with the rest of the path, so nothing can land outside the folder.
    const QString nome = unito.mid(unito.lastIndexOf(QLatin1Char('/')) + 1);
    if (nome.isEmpty()) {
        if (cartella)
            *cartella = true;
        return QString();
    }
    if (nome == QLatin1String(".") || nome == QLatin1String(".."))
        return QString();
    return nome;
}

Risultato estrai(const QString &archivio, const QString &cartella, const Opzioni &opzioni)
{
    int errore = 0;
    std::unique_ptr<zip_t, ChiudiZip> z(
        zip_open(QFile::encodeName(archivio).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &errore));
    if (!z)
        return fallito(NonZip, QStringLiteral("Il file non è un archivio ZIP valido: ") + QDir::toNativeSeparators(archivio));

    if (nomeConNul(archivio))
        return fallito(VoceRifiutata, QStringLiteral("Voce con un nome non ammesso nell'archivio"));
    const zip_int64_t quante = zip_get_num_entries(z.get(), 0);
    struct Voce {
        zip_uint64_t indice;
        QString nome;
        quint32 modo;
    };
    QList<Voce> voci;
    quint64 dichiarati = 0;  // what the entries say they unpack to
    // Every entry is looked at before anything is written.
    for (zip_int64_t i = 0; i < quante; ++i) {
        const char *grezzo = zip_get_name(z.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!grezzo)
            return fallito(Danneggiato, QStringLiteral("Voce illeggibile nell'archivio"));
        const char *nomeUtf8 = zip_get_name(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        const quint32 modo = modoUnix(z.get(), zip_uint64_t(i));
        bool eCartella = false;
        const QString nome = nomeSicuro(QByteArray(nomeUtf8 ? nomeUtf8 : grezzo), &eCartella);
        if (eCartella && (modo & S_IFMT) != S_IFLNK)
            continue;
        if (nome.isEmpty() || (modo & S_IFMT) == S_IFLNK)
            return fallito(VoceRifiutata, QStringLiteral("Voce non ammessa nell'archivio: ") + nomeStampabile(nomeUtf8));
        voci.append({zip_uint64_t(i), nome, modo});
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            dichiarati += st.size;
    }

    Risultato r;
    if (opzioni.soloElenco || cartella.isEmpty()) {
        for (const Voce &v : voci)
            r.elenco << v.nome;
        return r;
    }

    QDir destinazione(cartella);
    if (!destinazione.exists() && !QDir().mkpath(cartella))
        return fallito(ScritturaFallita, QStringLiteral("Impossibile creare la cartella ") + QDir::toNativeSeparators(cartella));
    const QString radice = QFileInfo(cartella).canonicalFilePath();
    // No more than the bound, nor than the disk holding the folder can take: checked on what the
    // entries declare before anything is written, and on the bytes really written.
    const QStorageInfo disco(cartella);
    quint64 limite = quint64(std::max<qint64>(opzioni.limite, 0));
    if (disco.isValid() && disco.bytesAvailable() >= 0)
        limite = std::min(limite, quint64(disco.bytesAvailable()));
    const auto troppo = [&] {
        return fallito(TroppoGrande, QStringLiteral("L'archivio si espande oltre %1 MB: più di quanto l'aggiornamento "
                                                    "ammetta o di quanto il disco possa contenere.")
                                         .arg(limite / (1024 * 1024)));
    };
    if (dichiarati > limite)
        return troppo();
    quint64 scritti = 0;

    // Each name is written beside its target (vb::SwapFile) in full first, and its checksum verified;
    // only when every entry came out whole are they swapped in, so a damaged archive leaves the folder
    // as it was (the work files go with their SwapFile). A later entry of a name takes the place of an
    // earlier one: one pass over the names with a table of those seen.
    struct Posto {
        QString nome;
        std::unique_ptr<vb::SwapFile> file;
    };
    // One lock for all the work files: thousands of entries hold no descriptor each.
    vb::SwapBatch lotto;
    std::vector<Posto> posti;
    QHash<QString, size_t> visti;
    for (const Voce &v : voci) {
        const QString bersaglio = radice + QLatin1Char('/') + v.nome;  // never QDir::filePath: ":x" is no resource
        auto dove = visti.constFind(v.nome);
        if (dove == visti.cend()) {
            try {
                posti.push_back({v.nome, std::make_unique<vb::SwapFile>(bersaglio, lotto)});
            } catch (const std::exception &) {
                return fallito(ScritturaFallita, QStringLiteral("Impossibile scrivere ") + v.nome);
            }
            dove = visti.insert(v.nome, posti.size() - 1);
        }
        vb::SwapFile &posto = *posti[dove.value()].file;

        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(z.get(), v.indice, 0, &st);
        const bool cifrata = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        // An encrypted entry is judged before libzip opens it: a method the update never uses, a header
        // cut short or one the password does not open is refused here.
        if (cifrata) {
            const int giudizio = giudicaCifrata(z.get(), v.indice, st, opzioni.password);
            if (giudizio == PasswordErrata)
                return fallito(PasswordErrata, QStringLiteral("Password errata per ") + v.nome);
            if (giudizio != Ok)
                return fallito(Danneggiato, QStringLiteral("Voce cifrata illeggibile nell'archivio: ") + v.nome);
        }
        std::unique_ptr<zip_file_t, ChiudiVoce> f(
            cifrata ? zip_fopen_index_encrypted(z.get(), v.indice, 0, opzioni.password.constData())
                    : zip_fopen_index(z.get(), v.indice, 0));
        if (!f) {
            const int e = zip_error_code_zip(zip_get_error(z.get()));
            if (e == ZIP_ER_WRONGPASSWD || e == ZIP_ER_NOPASSWD)
                return fallito(PasswordErrata, QStringLiteral("Password errata per ") + v.nome);
            return fallito(Danneggiato, QStringLiteral("Voce illeggibile nell'archivio: ") + v.nome);
        }
        // A new file each time (a link put there meanwhile is not followed).
        QFile::remove(posto.workPath());
        QFile uscita(posto.workPath());
        if (!uscita.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return fallito(ScritturaFallita, QStringLiteral("Impossibile scrivere ") + v.nome);
        char blocco[65536];
        for (;;) {
            const zip_int64_t letti = zip_fread(f.get(), blocco, sizeof blocco);
            if (letti < 0) {
                const int e = zip_error_code_zip(zip_file_get_error(f.get()));
                if (e == ZIP_ER_WRONGPASSWD)
                    return fallito(PasswordErrata, QStringLiteral("Password errata per ") + v.nome);
                return fallito(Danneggiato, QStringLiteral("Voce danneggiata nell'archivio: ") + v.nome);
            }
            if (letti == 0)
                break;
            scritti += quint64(letti);
            if (scritti > limite)
                return troppo();
            if (uscita.write(blocco, letti) != letti)
                return fallito(ScritturaFallita, QStringLiteral("Impossibile scrivere ") + v.nome);
        }
        if (!uscita.flush())
            return fallito(ScritturaFallita, QStringLiteral("Impossibile scrivere ") + v.nome);
        uscita.close();
        // The run bits of this entry (the one whose content the file holds); the swap adds those of the
        // file it replaces.
        if (!daiEsecuzione(posto.workPath(), v.nome, v.modo))
            return fallito(ScritturaFallita, QStringLiteral("Impossibile scrivere ") + v.nome);
    }

    // Made to last on disk all at once (one flush for the whole disk, not one per file).
    if (!posti.empty() && !vb::SyncFileSystem(radice))
        return fallito(ScritturaFallita, QStringLiteral("Impossibile scrivere nella cartella ") + QDir::toNativeSeparators(cartella));

    // Into place, shorter names first: a name that is another's work name (".x.nuovo") is swapped in
    // only after that other one freed it. A link at a target is replaced, never followed.
    std::vector<size_t> ordine(posti.size());
    for (size_t i = 0; i < ordine.size(); ++i)
        ordine[i] = i;
    std::stable_sort(ordine.begin(), ordine.end(), [&](size_t a, size_t b) { return posti[a].nome.size() < posti[b].nome.size(); });
    std::vector<bool> messo(posti.size(), false);
    bool basta = false;
    for (const size_t i : ordine) {
        Posto &p = posti[i];
        if (basta) {
            p.file->discard();
            continue;
        }
        const QFileInfo info(p.file->target());
        // The name itself, in the folder itself (its work file never follows a link).
        if (info.absolutePath() != radice)
            return fallito(VoceRifiutata, QStringLiteral("Voce non ammessa nell'archivio: ") + p.nome);
        if (info.exists() || info.isSymLink()) {
            if (info.isDir() && !info.isSymLink())
                return fallito(ScritturaFallita, QStringLiteral("Esiste una cartella di nome ") + p.nome);
            if (!opzioni.sovrascrivi && !info.isSymLink()) {
                const int risposta = opzioni.chiediSovrascrittura ? opzioni.chiediSovrascrittura(p.nome) : NonSovrascrivere;
                if (risposta == NessunaSovrascrittura) {
                    basta = true;
                    p.file->discard();
                    continue;
                }
                if (risposta == NonSovrascrivere) {
                    p.file->discard();
                    continue;
                }
            }
        }
        try {
            p.file->commit(true);
        } catch (const std::exception &e) {
            vb::SyncFolder(radice);
            return fallito(ScritturaFallita, vb::ErrorDescription(e));
        }
        messo[i] = true;
    }
    // The renames made to last: a disk that does not confirm them is said, never taken for success.
    if (!vb::SyncFolder(radice))
        return fallito(ScritturaFallita, QStringLiteral("Il disco non ha confermato la scrittura nella cartella ")
                                             + QDir::toNativeSeparators(cartella) + QStringLiteral(" (")
                                             + vb::SystemErrorText(errno) + QLatin1Char(')'));
    for (size_t i = 0; i < posti.size(); ++i)
        if (messo[i])
            r.elenco << posti[i].nome;
    return r;
}

}  // namespace unzip
