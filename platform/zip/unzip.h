#pragma once
// Unpacking ZIP archives (namespace `unzip`), over libzip.
//
// Every entry goes into one folder under the name after the last "/" or "\" of its stored path (the
// folders, drives and ".." steps of the path are dropped with it). An archive is refused whole, before
// anything is written, when it is no ZIP, when one of its entries is a symbolic link or has a name that
// is empty, ".", ".." or holds a NUL, or when its entries unpack to more than the bound of the options
// or the free space of the folder's disk (the bytes really written are held to the same bound). The entries are first unpacked (and
// their checksums verified) beside their targets (vb::SwapFile's work files, all under one lock of a
// vb::SwapBatch: no open file per entry); only when all of them came out whole are they swapped into
// place, so a damaged archive leaves the destination as it was. A link in the folder under an entry's
// name is replaced by the file, never followed.
// Any name will do (":note.txt", ".x.nuovo"). An encrypted entry is judged before it is opened: only
// the traditional and the AES methods, with a header the password opens.
// A file keeps the run bits of the file it replaces, together with those its entry gives (an entry made
// on a Unix system); "go" and "NUVE" always get them. Of two entries of one name, the later one's
// content and mode are kept.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace unzip {

// The result codes (those of the old unzip library where one fits).
enum Esito : int {
    Ok = 0,
    Danneggiato = 2,        // an entry cannot be read whole (damaged data, checksum)
    VoceRifiutata = 3,      // an unsafe entry: nothing was unpacked
    TroppoGrande = 4,       // the entries unpack to more than the bound or the free disk space
    NonZip = 9,             // the file is missing or is not a ZIP archive
    ScritturaFallita = 50,  // the destination cannot be written
    PasswordErrata = 82,    // an encrypted entry the password does not open
};

// The answers of the overwrite question.
enum Sovrascrittura : int { NonSovrascrivere = 100, Sovrascrivi = 102, NessunaSovrascrittura = 104 };

struct Opzioni {
    // Only list the entries (into `elenco`); nothing is written.
    bool soloElenco = false;
    // Existing files of the same name are replaced without a question.
    bool sovrascrivi = true;
    // Asked for an existing file when `sovrascrivi` is false: one of Sovrascrittura. Without it existing
    // files are kept.
    std::function<int(const QString &nome)> chiediSovrascrittura;
    // Password of encrypted entries.
    QByteArray password;
    // The most the entries may unpack to, in bytes.
    qint64 limite = qint64(1) << 30;
};

struct Risultato {
    int codice = Ok;
    QString descrizione;  // empty on success
    QStringList elenco;   // the names written (or listed), in the archive's order
};

// Unpacks the archive into the folder (made when missing) as described above.
Risultato estrai(const QString &archivio, const QString &cartella, const Opzioni &opzioni = {});

// The name an entry's stored path gives in the destination (after its last "/" or "\"), or the empty
// text when the entry is refused; a folder entry (ending in a separator) gives the empty text too, with
// `cartella` set.
QString nomeSicuro(const QByteArray &percorso, bool *cartella = nullptr);

}  // namespace unzip
