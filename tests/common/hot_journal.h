#pragma once
// Archives left as a killed write leaves them: a child process begins a write transaction on the
// archive, changes enough pages that they reach the file before the commit (the journal then holds
// what restores them), and is killed with SIGKILL. The archive is then whole only with its hot journal.
// Or the write is killed before any of its pages reached the file: the archive is whole, and the
// journal beside the name written through would undo what is written after it.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <csignal>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// Runs `scrittura` (a write that ends inside its transaction) through `nome` in a child process, which
// is then killed.
inline void scritturaUccisa(const QString &nome, const char *scrittura)
{
    const QByteArray percorso = QFile::encodeName(nome);
    const pid_t figlio = ::fork();
    ASSERT_GE(figlio, 0);
    if (figlio == 0) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(percorso.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ::_exit(2);
        if (sqlite3_exec(db, scrittura, nullptr, nullptr, nullptr) != SQLITE_OK)
            ::_exit(3);
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int stato = 0;
    ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
    ASSERT_TRUE(WIFSIGNALED(stato)) << "the writer ended with " << WEXITSTATUS(stato);
    ASSERT_GT(QFileInfo(nome + QStringLiteral("-journal")).size(), 0);
}

inline void lasciaGiornaleCaldo(const QString &archivio)
{
    scritturaUccisa(archivio,
                    "PRAGMA cache_size = 10;"
                    "BEGIN;"
                    "UPDATE schedap SET cognome = 'SPORCO';"
                    "CREATE TABLE zavorra(x);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                    "INSERT INTO zavorra SELECT randomblob(900) FROM n;");
}

// A write through `nome` killed before any page of it reached the file (its changes all in the cache):
// the file is as it was, whole, and the journal beside `nome` holds the pages the write changed as they
// were, counted as a write without flushes counts them, so that playing it back puts those pages back.
// What a save killed through a second name of an archive leaves beside that name; once the archive has
// changed since, the journal is a stale one, which played back would undo part of the later changes.
inline void lasciaGiornaleNonScritto(const QString &nome)
{
    QFile f(nome);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray prima = f.readAll();
    f.close();
    ASSERT_NO_FATAL_FAILURE(scritturaUccisa(nome, "PRAGMA synchronous = OFF; BEGIN; UPDATE schedap SET cognome = 'SPORCO';"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_EQ(f.readAll(), prima) << "a page of the write reached the file";
}

// What `pragma integrity_check` says of the archive ("ok" for a whole one), and its number of cards;
// -1 when it cannot be read. Opening it plays back a journal lying beside it.
inline std::pair<QString, int> statoArchivio(const QString &archivio)
{
    sqlite3 *db = nullptr;
    std::pair<QString, int> esito{QStringLiteral("non si apre"), -1};
    if (sqlite3_open_v2(QFile::encodeName(archivio).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "pragma integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            esito.first = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        else
            esito.first = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(st);
        st = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from schedap", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            esito.second = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return esito;
}

}  // namespace testutil
