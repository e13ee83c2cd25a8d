#pragma once
#include <QFile>
#include <QString>
#include "platform/db/db.h"
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// Another process on an archive, holding its lock until told: writing, it runs `sql` inside a write
// transaction; reading (Legge), it runs `sql` (a SELECT) inside a read transaction, as another copy's
// long export does; holding the archive whole (Esclusivo), it runs `sql` inside BEGIN EXCLUSIVE, as
// another copy committing a change too large for its cache does: nobody else reads the archive
// meanwhile. It says so (tiene() answers once it holds the lock) and commits or rolls back when told
// (fine()). Deterministic: no sleeps, the two processes speak through pipes.
class AltroProcesso
{
public:
    enum Modo { Scrive, Legge, Esclusivo };
    AltroProcesso(const QString &path, const char *sql, Modo modo = Scrive)
    {
        const QByteArray nome = QFile::encodeName(path);
        int a[2], b[2];
        if (pipe(a) != 0 || pipe(b) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            ::close(a[0]);
            ::close(b[1]);
            sqlite3 *h = nullptr;
            const char *inizio = modo == Legge ? "BEGIN" : modo == Esclusivo ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE";
            int ok = sqlite3_open_v2(nome.constData(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
                     && sqlite3_exec(h, inizio, nullptr, nullptr, nullptr) == SQLITE_OK
                     && sqlite3_exec(h, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
            const char detto = ok ? 'H' : 'E';
            if (::write(a[1], &detto, 1) != 1)
                _exit(2);
            char ordine = 0;
            if (::read(b[0], &ordine, 1) != 1)
                ordine = 'R';
            ok = sqlite3_exec(h, ordine == 'C' ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(h);
            _exit(ok ? 0 : 1);
        }
        ::close(a[1]);
        ::close(b[0]);
        m_detto = a[0];
        m_ordine = b[1];
    }
    ~AltroProcesso()
    {
        if (m_attesa)
            db::setBusyWait({});
        fine('R');
        if (m_detto >= 0)
            ::close(m_detto);
    }
    // Waits until the other process holds the lock.
    bool tiene()
    {
        char c = 0;
        return m_pid > 0 && ::read(m_detto, &c, 1) == 1 && c == 'H';
    }
    // Tells it to commit ('C') or roll back ('R'); the process then ends. True when it ended well.
    bool fine(char ordine)
    {
        if (m_ordine < 0 || m_pid <= 0)
            return false;
        const bool scritto = ::write(m_ordine, &ordine, 1) == 1;
        ::close(m_ordine);
        m_ordine = -1;
        int stato = 0;
        const bool finito = waitpid(m_pid, &stato, 0) == m_pid && WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
        return scritto && finito;
    }

    // Has the other process commit during this one's wait for the lock, at its first wait or at the wait
    // number `allaAttesa` (the layer's wait hook, taken away again with the object); attese() counts the
    // waits, commesso() tells the commit ended well.
    void commitInAttesa(int allaAttesa = 0)
    {
        m_attesa = true;
        db::setBusyWait([this, allaAttesa](int attesa) {
            ++m_attese;
            if (!m_commesso && attesa >= allaAttesa)
                m_commesso = fine('C');
            return true;
        });
    }
    int attese() const { return m_attese; }
    bool commesso() const { return m_commesso; }

private:
    bool m_attesa = false;
    int m_attese = 0;
    bool m_commesso = false;
    pid_t m_pid = -1;
    int m_detto = -1, m_ordine = -1;
};

// Whether another connection takes the archive for writing at once (BEGIN IMMEDIATE, no wait): nothing of
// this program holds it, neither a transaction left open nor a lock.
inline bool liberoPerScrivere(const QString &path)
{
    sqlite3 *h = nullptr;
    const bool libero = sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
                        && sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (libero)
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return libero;
}

}  // namespace testutil
