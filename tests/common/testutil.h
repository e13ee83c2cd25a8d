#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>

#include "platform/db/db.h"
#include "platform/runtime/error.h"

namespace testutil {
// Folder holding the built program and its shipped files (model.mdp, lingua/...).
QString programDir();

// The bytes of a file; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes these bytes as the whole file; a failure to open it fails the test (a fatal failure).
void writeFile(const QString &path, const QByteArray &bytes);
// How many pages a PDF file holds; -1 when it cannot be read.
int pdfPageCount(const QString &path);
// The counter field `id` a table begins with: Long, numbered by the engine.
db::FieldDef contatore();

// Archives that cannot be written, as a user who is not root meets them (the tests run as root, who
// writes into any file whatever its permission bits): while it lives, the write check reads the
// owner's write bit of a file or folder of the test's own user and the others' bit of another user's
// (one the test gave away with chown), and only the owner may change a file's permissions.
class ScritturaDaUtente
{
public:
    ScritturaDaUtente();
    ~ScritturaDaUtente();
    ScritturaDaUtente(const ScritturaDaUtente &) = delete;
    ScritturaDaUtente &operator=(const ScritturaDaUtente &) = delete;
};

// The program's log (its warnings) while it lives: the messages in order.
class Registro
{
public:
    Registro();
    ~Registro();
    Registro(const Registro &) = delete;
    Registro &operator=(const Registro &) = delete;
    // Every message logged so far, one a line.
    QString testo() const;
};

// A disk without hard links (a FAT stick, some network shares), for this process from now on: every
// link() and linkat() fails with EPERM, and a file cannot be made without a name (O_TMPFILE), as on
// such a disk. Meant for a child process that runs the step
// under test; false when the system cannot filter its calls.
bool senzaLinkFisici();
// A disk that fails every rename from now on (EIO), for this process: meant for a child process that
// runs the step under test; false when the system cannot filter its calls.
bool rinominaFallisce();

// A small disk of its own (tmpfs, 256 KiB) mounted on a new folder for as long as it lives, as root can
// (the tests run as root): `Pieno` filled to its last byte (every write fails with ENOSPC), `SolaLettura`
// mounted read-only (nothing can be made in it: EROFS), `Piccolo` empty, for a file that fills it on the
// way. montato() is false when the system refused the mount; the test then has nothing to try.
class DiscoProva
{
public:
    enum Modo { Pieno, SolaLettura, Piccolo };
    DiscoProva(const QString &cartella, Modo modo);
    ~DiscoProva();
    DiscoProva(const DiscoProva &) = delete;
    DiscoProva &operator=(const DiscoProva &) = delete;
    bool montato() const { return m_montato; }

    // Each kind, with the reason the program gives for it.
    struct Caso {
        Modo modo;
        const char *motivo;
    };
    static constexpr Caso casi[] = {{Pieno, "(spazio su disco insufficiente)"}, {SolaLettura, "(il disco è in sola lettura)"}};

private:
    QString m_cartella;
    bool m_montato = false;
};

// How a step ended in a process whose files cannot grow past a limit (fileLimitato).
enum class Esito {
    Detto,       // it threw VbError, with the message expected
    Finito,      // it ended as if all was written
    AltroTesto,  // it threw VbError with another message, or something else
    NonAvviato,  // the child could not be made or limited
};
// Runs `passo` in a child process whose files cannot grow past `byte` bytes (RLIMIT_FSIZE with its signal
// ignored, so a write past the limit fails, as one on a full disk does), as a disk that fills while the
// step writes; `detto` tells whether the failure it threw is the one expected. The parent's files and
// settings are as the child left them.
Esito fileLimitato(qint64 byte, const std::function<void()> &passo, const std::function<bool(const VbError &)> &detto);

// The error number a step raises (VbError); 0 when it raises none.
template <class F>
int errorNumberOf(F &&f)
{
    try {
        f();
    } catch (const VbError &e) {
        return e.number();
    }
    return 0;
}
}
