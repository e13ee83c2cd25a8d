#include "platform/zip/unzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>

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
    QTemporaryDir appoggio(destinazione.filePath(QStringLiteral(".estrazione-XXXXXX")));
    if (!appoggio.isValid())
        return fallito(ScritturaFallita, QStringLiteral("Impossibile scrivere nella cartella ") + QDir::toNativeSeparators(cartella));

    // Unpacked in full into the hidden folder first: a later entry that fails leaves the folder as it was.
    QList<Voce> fatte;
    for (const Voce &v : voci) {
        bool sostituita = false;
        for (Voce &f : fatte)
            if (f.nome == v.nome) {
                f = v;  // a later entry of the same name takes the place of the earlier one
                sostituita = true;
            }
        if (!sostituita)
            fatte.append(v);

        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(z.get(), v.indice, 0, &st);
        const bool cifrata = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        std::unique_ptr<zip_file_t, ChiudiVoce> f(
            cifrata ? zip_fopen_index_encrypted(z.get(), v.indice, 0, opzioni.password.constData())
                    : zip_fopen_index(z.get(), v.indice, 0));
        if (!f) {
            const int e = zip_error_code_zip(zip_get_error(z.get()));
            if (e == ZIP_ER_WRONGPASSWD || e == ZIP_ER_NOPASSWD)
                return fallito(PasswordErrata, QStringLiteral("Password errata per ") + v.nome);
            return fallito(Danneggiato, QStringLiteral("Voce illeggibile nell'archivio: ") + v.nome);
        }
        QFile uscita(appoggio.filePath(v.nome));
        if (!uscita.open(QIODevice::WriteOnly | QIODevice::Truncate))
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
        // An archive made on Windows carries no run bits: the installer and the program get theirs by name.
        const bool eseguibile = v.modo == 0 && (v.nome == QLatin1String("go") || v.nome == QLatin1String("NUVE"));
        if (eseguibile) {
            uscita.setPermissions(uscita.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser
                                  | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        } else if (v.modo & 0111) {
            uscita.setPermissions(uscita.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser
                                  | ((v.modo & 0010) ? QFileDevice::ExeGroup : QFileDevice::Permissions())
                                  | ((v.modo & 0001) ? QFileDevice::ExeOther : QFileDevice::Permissions()));
        }
    }

    // Into place: each file renamed over its target (a link there is removed, never followed).
    for (const Voce &v : fatte) {
        const QString bersaglio = destinazione.filePath(v.nome);
        const QFileInfo info(bersaglio);
        if (QFileInfo(info.absolutePath()).canonicalFilePath() != radice)
            return fallito(VoceRifiutata, QStringLiteral("Voce non ammessa nell'archivio: ") + v.nome);
        if (info.exists() || info.isSymLink()) {
            if (info.isDir() && !info.isSymLink())
                return fallito(ScritturaFallita, QStringLiteral("Esiste una cartella di nome ") + v.nome);
            if (!opzioni.sovrascrivi && !info.isSymLink()) {
                const int risposta = opzioni.chiediSovrascrittura ? opzioni.chiediSovrascrittura(v.nome) : NonSovrascrivere;
                if (risposta == NessunaSovrascrittura)
                    break;
                if (risposta == NonSovrascrivere)
                    continue;
            }
        }
        // rename() swaps the new file in at once, and replaces a link rather than what it points at.
        if (::rename(QFile::encodeName(appoggio.filePath(v.nome)).constData(), QFile::encodeName(bersaglio).constData()) != 0)
            return fallito(ScritturaFallita, QStringLiteral("Impossibile scrivere ") + v.nome);
        r.elenco << v.nome;
    }
    return r;
}

}  // namespace unzip
