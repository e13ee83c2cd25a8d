// Swapping a finished file in, with a process killed at every step of the swap: the target is always
// either the old file (an old archive with the journal that restores it) or the whole new one, and no
// journal of the old archive is ever left beside the new one.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <memory>
#include <vector>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/db/db.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/swapfile.h"
#include "tests/common/altro_processo.h"
#include "tests/common/hot_journal.h"
#include "tests/common/testutil.h"

using namespace vb;

namespace {

class Swap : public ::testing::Test
{
protected:
    void SetUp() override { setSettingsFile(profilo.filePath("settings.ini")); }
    void TearDown() override
    {
        setSettingsFile(QString());
    }

    QString file(const QString &name) const { return dir.filePath(name); }

    // The checks of a batch's one lock (ABatchHoldsOneLockForAllItsWorkFiles).
    void lottoConUnLock();

    // An archive of `schede` cards: a table schedap as the program's.
    void archivio(const QString &path, int schede)
    {
        QFile::remove(path);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        const QByteArray sql = "CREATE TABLE schedap(id INTEGER PRIMARY KEY, cognome TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
            + QByteArray::number(schede) + ") INSERT INTO schedap(cognome) SELECT 'Cognome ' || i FROM n;";
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Runs the swap of `nuovo` over `target` in a child process killed at `passo` (0: never); answers
    // whether the child was killed. `ricorda`: the swap keeps its note in the settings store;
    // `puoFallire`: the swap may refuse (the child then ends with 3).
    static bool swapUccisoAl(const QString &nuovo, const QString &target, int passo, bool comeUtente = false,
                             bool ricorda = false, bool puoFallire = false, bool senzaLink = false)
    {
        const pid_t figlio = ::fork();
        if (figlio == 0) {
            if (comeUtente && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(6);
            if (senzaLink && !testutil::senzaLinkFisici())
                ::_exit(7);
            SwapFile::setStepHookForTests([passo](int n) {
                if (n == passo)
                    ::raise(SIGKILL);
            });
            try {
                SwapFile swap(target, ricorda ? SwapFile::Noted : SwapFile::Unnoted);
                if (!QFile::copy(nuovo, swap.workPath()))
                    ::_exit(2);
                swap.commit();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int stato = 0;
        ::waitpid(figlio, &stato, 0);
        EXPECT_TRUE(WIFSIGNALED(stato) || WEXITSTATUS(stato) == 0 || (puoFallire && WEXITSTATUS(stato) == 3))
            << "child ended with " << WEXITSTATUS(stato);
        return WIFSIGNALED(stato);
    }

    // An archive of 50 cards with the journal of a killed write, which the user running a swap (not the
    // administrator) cannot play back: the swap keeps it aside.
    void daTenereDaParte(const QString &x)
    {
        archivio(x, 50);
        ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleCaldo(x));
        for (const QString &f : {x, x + "-journal"}) {
            if (::geteuid() == 0)
                ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0444), 0);
        }
    }

    // Gives the archive x the user's second name `via` and, with `giornale`, the journal of a save the
    // user made through it and that was killed before it reached the file (the archive stays whole):
    // what the user left there, to be found as it was (intatto). `suo`: the journal's bytes.
    static void secondoNome(const QString &x, const QString &via, bool giornale, QByteArray &suo)
    {
        ASSERT_EQ(::link(QFile::encodeName(x).constData(), QFile::encodeName(via).constData()), 0);
        if (giornale) {
            ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleNonScritto(via));
            suo = testutil::readFile(via + "-journal");
        }
    }
    // The user's second name still names the old archive's file (`vecchio`), its journal as it was.
    static void intatto(const QString &via, const struct stat &vecchio, const QByteArray &suo)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(via).constData(), &st), 0);
        EXPECT_EQ(st.st_ino, vecchio.st_ino);
        EXPECT_EQ(testutil::readFile(via + "-journal"), suo);
    }

    static mode_t modo(const QString &path)
    {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    }

    QTemporaryDir dir;
    QTemporaryDir profilo;  // the settings store's folder
};

}  // namespace

// Killed at every step, with and without the journal of a killed write beside the old archive; the
// archive named as it is, through a link of the user's in another folder, or with a second name the user
// gave it under the name a swap keeps aside ("X (vecchio).mdb"), alone or with the journal of a save the
// user made through it and that was killed. The next open of the archive and the next run of the swap
// leave the user's names as they are: the second name keeps the old cards, and its journal stays beside
// it, never played into the archive.
TEST_F(Swap, AKillAtAnyStepLeavesTheOldArchiveWithItsJournalOrTheWholeNewOne)
{
    const QString nuovo = file("nuovo.db");
    archivio(nuovo, 7);
    const QString x = file("X.mdb");
    const QString via = file("X (vecchio).mdb");
    ASSERT_TRUE(QDir(dir.path()).mkdir("altrove"));
    const QString collegamento = file("altrove/L.mdb");
    ASSERT_TRUE(QFile::link(x, collegamento));
    enum Strada { Diretta, Collegamento, NomeUtente, NomeUtenteConGiornale };
    for (const Strada strada : {Diretta, Collegamento, NomeUtente, NomeUtenteConGiornale}) {
        const QString nome = strada == Collegamento ? collegamento : x;
        const bool nomeUtente = strada == NomeUtente || strada == NomeUtenteConGiornale;
        for (const bool giornale : {true, false}) {
            for (int passo = 1; passo <= 5; ++passo) {
                SCOPED_TRACE(QStringLiteral("way %1, %2 journal, killed at step %3")
                                 .arg(strada).arg(giornale ? "with" : "no").arg(passo).toStdString());
                archivio(x, 50);
                ASSERT_EQ(::chmod(QFile::encodeName(x).constData(), 0600), 0);
                // The user's journal goes beside the second name before the write killed on the archive.
                QByteArray suo;
                if (nomeUtente)
                    ASSERT_NO_FATAL_FAILURE(secondoNome(x, via, strada == NomeUtenteConGiornale, suo));
                if (giornale)
                    ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleCaldo(x));
                struct stat vecchio {};
                ASSERT_EQ(::stat(QFile::encodeName(x).constData(), &vecchio), 0);

                const bool ucciso = swapUccisoAl(nuovo, nome, passo);
                EXPECT_EQ(ucciso, passo <= 4);
                // The next open of the archive by the program.
                testutil::errorNumberOf([&] { db::openDatabase(nome).close(); });
                EXPECT_EQ(QFile::exists(via), nomeUtente);
                if (nomeUtente)
                    intatto(via, vecchio, suo);
                const auto [integrita, schede] = testutil::statoArchivio(x);
                EXPECT_EQ(integrita, QStringLiteral("ok"));
                // Renamed at step 4: before it the old archive, restored by its journal; after it the new one.
                EXPECT_EQ(schede, passo < 4 ? 50 : 7);
                if (passo >= 4) {
                    EXPECT_TRUE(JournalsOf(x).isEmpty());
                    EXPECT_EQ(modo(x), mode_t(0600));  // the replaced archive's mode
                }
                // The next run of the same swap clears what the killed one left, and ends with the new archive.
                EXPECT_FALSE(swapUccisoAl(nuovo, nome, 0));
                EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), 7));
                EXPECT_TRUE(JournalsOf(x).isEmpty());
                EXPECT_FALSE(QFile::exists(SwapFile::workPathFor(x)));
                EXPECT_EQ(modo(x), mode_t(0600));
                QStringList restano{"X.mdb", "nuovo.db"};
                if (strada == NomeUtenteConGiornale)
                    restano.prepend("X (vecchio).mdb-journal");
                if (nomeUtente)
                    restano.prepend("X (vecchio).mdb");
                EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), restano);
                // The old archive opened by the user's name (which takes the user's journal), whole.
                if (nomeUtente) {
                    intatto(via, vecchio, suo);
                    EXPECT_EQ(testutil::statoArchivio(via), std::make_pair(QStringLiteral("ok"), 50));
                }
                EXPECT_TRUE(QFileInfo(collegamento).isSymLink());
                QFile::remove(x);
                QFile::remove(via);
                QFile::remove(via + "-journal");
            }
        }
    }
}

TEST_F(Swap, AnOldArchiveThatCannotBeOpenedIsKeptAsideWithItsJournal)
{
    // The old archive has a hot journal and cannot be written: the engine cannot roll the journal back.
    // The swap runs as a user that owns the files but may not write the archive (not as the
    // administrator, who may write anything).
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString nuovo = file("nuovo.db");
    archivio(nuovo, 7);
    const QString x = file("X.mdb");
    const QString via = file("X (vecchio).mdb");
    const QString via2 = file("X (vecchio 2).mdb");
    for (int passo = 1; passo <= 5; ++passo) {
        SCOPED_TRACE(passo);
        archivio(x, 50);
        ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleCaldo(x));
        const QByteArray vecchio = testutil::readFile(x), giornale = testutil::readFile(x + "-journal");
        if (passo == 5)
            testutil::writeFile(via, "un altro");  // the first name aside is taken
        for (const QString &f : {x, x + "-journal"}) {
            if (::geteuid() == 0)
                ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0444), 0);
        }
        const bool ucciso = swapUccisoAl(nuovo, x, passo, /*comeUtente=*/true);
        EXPECT_EQ(ucciso, passo <= 4);
        const QString daParte = passo == 5 ? via2 : via;
        if (passo < 3) {
            // Linked aside or not yet: the old archive and its journal under its own name.
            EXPECT_EQ(testutil::readFile(x), vecchio);
            EXPECT_EQ(testutil::readFile(x + "-journal"), giornale);
        } else {
            EXPECT_TRUE(JournalsOf(x).isEmpty());
            EXPECT_EQ(testutil::readFile(daParte), vecchio);
            EXPECT_EQ(testutil::readFile(daParte + "-journal"), giornale);
            if (passo == 3) {
                // Killed between taking the journal away and the rename: the cleaning at the next start
                // puts the journal back beside the old archive, which the engine then restores, and
                // drops the names aside.
                SwapFile::removeLeftoversOf(x);
                EXPECT_EQ(testutil::readFile(x + "-journal"), giornale);
                EXPECT_FALSE(QFile::exists(daParte));
                EXPECT_FALSE(QFile::exists(daParte + "-journal"));
                EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), 50));
            } else {
                // Kept aside with its journal, the old archive is restored whole when it is opened.
                EXPECT_EQ(testutil::statoArchivio(daParte), std::make_pair(QStringLiteral("ok"), 50));
            }
        }
        if (passo >= 4) {
            EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), 7));
            EXPECT_EQ(modo(x), mode_t(0444));
        }
        if (passo == 5)
            EXPECT_EQ(testutil::readFile(via), QByteArray("un altro"));
        for (const QString &f : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            if (f != QLatin1String("nuovo.db"))
                QFile::remove(dir.filePath(f));
    }
}

// The rename is made to last by a flush of the folder: when that fails (here a folder its user may
// write into but not read), the new file is in place but the swap says the disk did not confirm it,
// never that all went well.
TEST_F(Swap, AFolderThatCannotBeFlushedAfterTheRenameIsTold)
{
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("cieca"));
    const QString cieca = file("cieca");
    const QString x = file("cieca/X.txt");
    testutil::writeFile(x, "vecchio");
    for (const QString &f : {cieca, x})
        ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534) == 0 || ::geteuid() != 0, true);
    ASSERT_EQ(::chmod(QFile::encodeName(cieca).constData(), 0333), 0);
    const pid_t figlio = ::fork();
    if (figlio == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(6);
        try {
            SwapFile swap(x);
            testutil::writeFile(swap.workPath(), "nuovo");
            swap.commit();
        } catch (const VbError &e) {
            const QString atteso = QStringLiteral("'%1' è stato sostituito, ma il disco non ne ha confermato la scrittura (permesso negato)").arg(x);
            ::_exit(e.number() == 75 && e.description().contains(atteso) ? 0 : 4);
        }
        ::_exit(5);  // told nothing
    }
    int stato = 0;
    ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
    ::chmod(QFile::encodeName(cieca).constData(), 0755);
    ASSERT_TRUE(WIFEXITED(stato));
    EXPECT_EQ(WEXITSTATUS(stato), 0);
    EXPECT_EQ(testutil::readFile(x), QByteArray("nuovo"));
    EXPECT_EQ(QDir(cieca).entryList(QDir::Files | QDir::Hidden), QStringList{"X.txt"});
}

// A name aside with a journal beside it and none beside the archive, no record of that name beside the
// work file a killed swap left: what the swap of the program's earlier version left when it was stopped
// after moving the journal (it wrote no record), or a second name of the user's with the journal of a
// save through it. The files cannot tell the two apart: whichever name is opened, the name aside and its
// journal stay as they are and only the work file goes; opened by that name, the archive takes its
// journal back through it.
TEST_F(Swap, ANameAsideNoRecordNamesKeepsItsJournal)
{
    const QString x = file("X.mdb");
    const QString via = file("X (vecchio).mdb");
    for (const QString &aperto : {x, via}) {
        SCOPED_TRACE(aperto.toStdString());
        archivio(x, 5);
        ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleCaldo(x));
        const QByteArray giornale = testutil::readFile(x + "-journal");
        ASSERT_EQ(::link(QFile::encodeName(x).constData(), QFile::encodeName(via).constData()), 0);
        ASSERT_EQ(::rename(QFile::encodeName(x + "-journal").constData(), QFile::encodeName(via + "-journal").constData()), 0);
        testutil::writeFile(file(".X.mdb.nuovo"), "il nuovo archivio, a metà");
        EXPECT_EQ(SwapFile::removeLeftoversOf(aperto), QStringList{file(".X.mdb.nuovo")});
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList{"X (vecchio).mdb", "X (vecchio).mdb-journal", "X.mdb"}));
        EXPECT_EQ(testutil::readFile(via + "-journal"), giornale);
        EXPECT_EQ(testutil::statoArchivio(via), std::make_pair(QStringLiteral("ok"), 5));
        for (const QString &f : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(file(f));
    }
}

// A replacement noted while its target's folder is on a disk that is away at the next start: the note
// stays, and what the replacement left goes at the first start that finds the folder again.
TEST_F(Swap, ANoteStaysWhileItsFolderCannotBeSeen)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("disco/dati"));
    const QString n = file("disco/dati/N.mdb");
    const pid_t figlio = ::fork();
    if (figlio == 0) {
        try {
            SwapFile nuovo(n, SwapFile::Noted);
            nuovo.createWork();
            testutil::writeFile(nuovo.workPath(), "schede esportate");
            ::raise(SIGKILL);  // while the work file is written
        } catch (...) {
        }
        ::_exit(3);
    }
    int stato = 0;
    ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
    ASSERT_TRUE(WIFSIGNALED(stato));
    const QStringList lasciati{".N.mdb.nuovo", ".N.mdb.nuovo-lock"};
    ASSERT_EQ(QDir(file("disco/dati")).entryList(QDir::Files | QDir::Hidden, QDir::Name), lasciati);
    ASSERT_EQ(GetAllSettings("NUVE", "Sostituzioni in corso").size(), 1);

    // The disk away: the start finds no names, and cannot know them gone.
    ASSERT_TRUE(QDir(dir.path()).rename("disco", "via"));
    EXPECT_TRUE(SwapFile::removeRememberedLeftovers().isEmpty());
    EXPECT_EQ(GetAllSettings("NUVE", "Sostituzioni in corso").size(), 1);
    // Back: the next start removes them, and only then the note goes.
    ASSERT_TRUE(QDir(dir.path()).rename("via", "disco"));
    EXPECT_EQ(SwapFile::removeRememberedLeftovers(), QStringList{file("disco/dati/.N.mdb.nuovo")});
    EXPECT_EQ(QDir(file("disco/dati")).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(GetAllSettings("NUVE", "Sostituzioni in corso").isEmpty());
}

TEST_F(Swap, AnArchiveAnotherProgramIsWritingIsNotReplaced)
{
    const QString x = file("X.mdb");
    archivio(x, 3);
    sqlite3 *scrittore = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(x).constData(), &scrittore), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(scrittore, "BEGIN IMMEDIATE; UPDATE schedap SET cognome = 'in corso';", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The write lock is held in this process: a child asks for the swap.
    const QString nuovo = file("nuovo.db");
    archivio(nuovo, 7);
    const pid_t figlio = ::fork();
    if (figlio == 0) {
        try {
            SwapFile swap(x);
            QFile::copy(nuovo, swap.workPath());
            swap.commit();
        } catch (const VbError &e) {
            ::_exit(e.description().contains(QStringLiteral("il file è in uso")) ? 0 : 4);
        }
        ::_exit(5);
    }
    int stato = 0;
    ::waitpid(figlio, &stato, 0);
    EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << WEXITSTATUS(stato);
    sqlite3_exec(scrittore, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(scrittore);
    EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), 3));
    EXPECT_FALSE(QFile::exists(SwapFile::workPathFor(x)));
}

TEST_F(Swap, ALinkStaysAndTheFileItNamesIsReplaced)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("dati"));
    testutil::writeFile(file("dati/recent.ini"), "vecchio");
    ASSERT_TRUE(QFile::link(file("dati/recent.ini"), file("recent.ini")));
    SwapFile swap(file("recent.ini"));
    EXPECT_EQ(swap.workPath(), file("dati/.recent.ini.nuovo"));
    testutil::writeFile(swap.workPath(), "nuovo");
    swap.commit();
    EXPECT_TRUE(QFileInfo(file("recent.ini")).isSymLink());
    EXPECT_EQ(testutil::readFile(file("dati/recent.ini")), QByteArray("nuovo"));
}

// What a killed replacement of an archive left goes by the names the replacement gives its files, and
// nothing else: files of the user whose names look alike stay. A name holding no regular file is never
// followed nor made through: it is left and named in the log.
TEST_F(Swap, OnlyTheWorkFilesOfTheArchiveGoAndWhatIsNoFileIsLeftAndLogged)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("fuori"));
    const QString arch = file("arch.mdb");
    for (const char *f : {"arch.mdb", ".arch.mdb.nuovo", ".arch.mdb.nuovo-journal", ".arch.mdb.nuovo-lock",
                          "..arch.mdb.nuovo.nuovo", ".profile.nuovo", "tesi.odt", ".tesi.odt.nuovo", ".tesi.odt.nuovo-wal",
                          ".Y.xlsx.nuovo", ".arch.mdb.nuovo-shm.mio"})
        testutil::writeFile(file(f), "x");
    QStringList tolti = SwapFile::removeLeftoversOf(arch);
    tolti.sort();
    EXPECT_EQ(tolti, (QStringList{file("..arch.mdb.nuovo.nuovo"), file(".arch.mdb.nuovo"), file(".arch.mdb.nuovo-journal")}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".Y.xlsx.nuovo", ".arch.mdb.nuovo-shm.mio", ".profile.nuovo", ".tesi.odt.nuovo",
                           ".tesi.odt.nuovo-wal", "arch.mdb", "tesi.odt"}));
    // Nothing left: nothing is touched, no lock is made.
    EXPECT_TRUE(SwapFile::removeLeftoversOf(arch).isEmpty());
    EXPECT_FALSE(QFile::exists(file(".arch.mdb.nuovo-lock")));
    // A second name the user gave the archive under the name a swap keeps aside stays, by either name:
    // with no work file beside it, no swap was stopped there.
    ASSERT_TRUE(::link(QFile::encodeName(arch).constData(), QFile::encodeName(file("arch (vecchio).mdb")).constData()) == 0);
    EXPECT_TRUE(SwapFile::removeLeftoversOf(arch).isEmpty());
    EXPECT_TRUE(SwapFile::removeLeftoversOf(file("arch (vecchio).mdb")).isEmpty());
    EXPECT_TRUE(QFile::exists(file("arch (vecchio).mdb")));
    EXPECT_FALSE(QFile::exists(file(".arch.mdb.nuovo-lock")));
    ASSERT_TRUE(QFile::remove(file("arch (vecchio).mdb")));

    // A lock name that is a link, a folder or a pipe: nothing is made where it points, nothing beside
    // it is touched, and no swap of the archive, alone or in a batch, goes through it.
    const QString lock = file(".arch.mdb.nuovo-lock");
    testutil::writeFile(file(".arch.mdb.nuovo"), "lavoro");
    enum Cosa { Collegamento, Cartella, Tubo };
    for (const Cosa cosa : {Collegamento, Cartella, Tubo}) {
        SCOPED_TRACE(cosa);
        if (cosa == Collegamento)
            ASSERT_TRUE(QFile::link(file("fuori/creato"), lock));
        else if (cosa == Cartella)
            ASSERT_TRUE(QDir(dir.path()).mkdir(".arch.mdb.nuovo-lock"));
        else
            ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
        {
            testutil::Registro registro;
            EXPECT_TRUE(SwapFile::removeLeftoversOf(arch).isEmpty());
            EXPECT_TRUE(SwapFile::removeLeftoverWork(file(".arch.mdb.nuovo")).isEmpty());
            EXPECT_TRUE(registro.testo().contains(lock)) << qPrintable(registro.testo());
            EXPECT_THROW(SwapFile nuovo(arch), VbError);
            SwapBatch lotto;
            SwapFile primo(file("primo"), lotto);
            EXPECT_THROW(SwapFile nuovo(arch, lotto), VbError);
        }
        EXPECT_FALSE(QFileInfo::exists(file("fuori/creato")));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, cosa == Collegamento ? S_IFLNK : cosa == Cartella ? S_IFDIR : S_IFIFO);
        EXPECT_EQ(testutil::readFile(file(".arch.mdb.nuovo")), QByteArray("lavoro"));
        ASSERT_TRUE(cosa == Cartella ? QDir().rmdir(lock) : QFile::remove(lock));
    }

    // A journal name that is a link to a file of the user and a pipe under another: both stay, and the
    // file the link names too.
    testutil::writeFile(file("fuori/mio"), "mio");
    ASSERT_TRUE(QFile::link(file("fuori/mio"), file(".arch.mdb.nuovo-journal")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file(".arch.mdb.nuovo-wal")).constData(), 0600), 0);
    testutil::Registro registro;
    EXPECT_EQ(SwapFile::removeLeftoversOf(arch), QStringList{file(".arch.mdb.nuovo")});
    EXPECT_EQ(testutil::readFile(file("fuori/mio")), QByteArray("mio"));
    EXPECT_TRUE(QFileInfo(file(".arch.mdb.nuovo-journal")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(file(".arch.mdb.nuovo-wal")));
    EXPECT_TRUE(registro.testo().contains(file(".arch.mdb.nuovo-journal")));
    EXPECT_TRUE(registro.testo().contains(file(".arch.mdb.nuovo-wal")));
    EXPECT_FALSE(QFile::exists(lock));
    // Nor does a swap of the archive, alone or in a batch, take them away or go through them.
    EXPECT_THROW(SwapFile nuovo(arch), VbError);
    {
        SwapBatch lotto;
        SwapFile primo(file("primo"), lotto);
        ASSERT_TRUE(QFile::link(file("fuori/creato"), file(".secondo.nuovo-lock")));
        EXPECT_THROW(SwapFile secondo(file("secondo"), lotto), VbError);
        EXPECT_THROW(SwapFile nuovo(arch, lotto), VbError);
    }
    EXPECT_FALSE(QFileInfo::exists(file("fuori/creato")));
    EXPECT_TRUE(QFileInfo(file(".secondo.nuovo-lock")).isSymLink());
    EXPECT_TRUE(QFileInfo(file(".arch.mdb.nuovo-journal")).isSymLink());
    EXPECT_EQ(testutil::readFile(file("fuori/mio")), QByteArray("mio"));
}

// A second copy of the program cleaning leftovers, or building the same file, leaves the work of a copy
// still running alone; a lock left by a killed run holds nothing.
TEST_F(Swap, AWorkFileARunningCopyIsWritingIsNotALeftover)
{
    const QString x = file(QStringLiteral("X.mdb"));
    testutil::writeFile(x, "vecchio");
    {
        SwapFile inCorso(x);
        testutil::writeFile(inCorso.workPath(), "nuovo");
        EXPECT_TRUE(SwapFile::removeLeftoversOf(x).isEmpty());
        EXPECT_TRUE(QFile::exists(inCorso.workPath()));
        try {
            SwapFile altro(x);
            ADD_FAILURE() << "a second build of the same file was allowed";
        } catch (const VbError &e) {
            EXPECT_TRUE(e.description().contains(QStringLiteral("in uso"))) << qPrintable(e.description());
        }
        EXPECT_TRUE(QFile::exists(inCorso.workPath()));
        inCorso.commit();
    }
    EXPECT_EQ(testutil::readFile(x), QByteArray("nuovo"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"X.mdb"});

    for (const char *f : {".Y.mdb.nuovo", ".Y.mdb.nuovo-lock"})
        testutil::writeFile(file(f), "x");
    EXPECT_EQ(SwapFile::removeLeftoversOf(file("Y.mdb")), QStringList{file(".Y.mdb.nuovo")});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"X.mdb"});
}

namespace {

// Every regular file of a folder by its place on the disk: two names of one file show as one entry
// with both names.
QStringList nomiDoppi(const QString &cartella)
{
    QMap<QPair<dev_t, ino_t>, QStringList> perFile;
    for (const QString &nome : QDir(cartella).entryList(QDir::Files | QDir::Hidden)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(cartella + "/" + nome).constData(), &st) == 0)
            perFile[{st.st_dev, st.st_ino}] << nome;
    }
    QStringList doppi;
    for (const QStringList &nomi : perFile)
        if (nomi.size() > 1)
            doppi << nomi.join(" = ");
    return doppi;
}

// Adds cards to an archive through the engine (which first plays back a journal lying beside it).
void aggiungiSchede(const QString &archivio, int n)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(archivio).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const QByteArray sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        + QByteArray::number(n) + ") INSERT INTO schedap(cognome) SELECT 'Nuovo ' || i FROM n;";
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

const QString kNote = QStringLiteral("Sostituzioni in corso");

}  // namespace

// The old archive has a hot journal the user running the swap cannot roll back, so it is kept aside.
// Killed at every step of the swap and of its bookkeeping, with a settings store that takes its note,
// with one that cannot be written, and on a disk without links; the archive named as it is, through a
// link of the user's in another folder, or with a second name of the user's under the first name aside,
// alone or with the journal of a save the user made through it and that was killed. Then the next start
// followed by the program's open of the archive (and of the name aside), or the next run of the same
// swap: no file is left under two names but the user's, nothing of the swap outlives the start when it
// was noted (nor the open when it was not), the archive takes new cards, every archive left opens
// whole, and the user's second name and its journal are as the user left them.
TEST_F(Swap, AfterAKillWhileKeepingAsideNoTwoNamesShareOneArchive)
{
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    testutil::writeFile(file("cartella"), "un file, non una cartella");
    const QString nuovo = file("nuovo.db");
    archivio(nuovo, 7);
    const QString x = file("X.mdb");
    const QString via = file("X (vecchio).mdb");
    const QString via2 = file("X (vecchio 2).mdb");
    ASSERT_TRUE(QDir(dir.path()).mkdir("altrove"));
    const QString collegamento = file("altrove/L.mdb");
    ASSERT_TRUE(QFile::link(x, collegamento));
    const auto nascosti = [this] {
        return QDir(dir.path()).entryList({".*"}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    enum Disco { ConNote, SenzaNote, SenzaLink };
    enum Strada { Diretta, Collegamento, NomeUtente, NomeUtenteConGiornale };
    for (const Disco disco : {ConNote, SenzaNote, SenzaLink}) {
        // A store whose folder is a file cannot be written, by the administrator either.
        const QString impostazioni = file(disco == SenzaNote ? "cartella/settings.ini" : "settings.ini");
        setSettingsFile(impostazioni);
        for (const Strada strada : {Diretta, Collegamento, NomeUtente, NomeUtenteConGiornale}) {
            const bool nomeUtente = strada == NomeUtente || strada == NomeUtenteConGiornale;
            if (nomeUtente && disco == SenzaLink)
                continue;  // no second name on such a disk
            // The name the user gives the program, and the one the swap keeps the old archive under.
            const QString nome = strada == Collegamento ? collegamento : x;
            const QString daParte = nomeUtente ? via2 : via;
            for (const bool avvio : {true, false}) {
                for (const int passo : {101, 102, 1, 2, 3, 4, 103, 0}) {
                    SCOPED_TRACE(QStringLiteral("disk %1, way %2, %3, killed at step %4")
                                     .arg(disco).arg(strada).arg(avvio ? "next start" : "next run").arg(passo).toStdString());
                    archivio(x, 50);
                    // The user's journal goes beside the second name before the write killed on the archive.
                    QByteArray suo;
                    if (nomeUtente)
                        ASSERT_NO_FATAL_FAILURE(secondoNome(x, via, strada == NomeUtenteConGiornale, suo));
                    ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleCaldo(x));
                    for (const QString &f : {x, x + "-journal"}) {
                        if (::geteuid() == 0)
                            ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
                        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0444), 0);
                    }
                    struct stat vecchio {};
                    ASSERT_EQ(::stat(QFile::encodeName(x).constData(), &vecchio), 0);
                    if (QFile::exists(impostazioni))
                        ASSERT_EQ(::chmod(QFile::encodeName(impostazioni).constData(), 0666), 0);

                    // Without links the old archive cannot be kept aside: the swap refuses at step 2.
                    const bool ucciso = swapUccisoAl(nuovo, nome, passo, /*comeUtente=*/true, /*ricorda=*/true,
                                                    disco == SenzaLink, /*senzaLink=*/disco == SenzaLink);
                    // Step 103 comes only with a note (also when the swap refused).
                    ASSERT_EQ(ucciso, passo == 103 ? disco != SenzaNote
                                                   : passo != 0 && (disco != SenzaLink || passo == 101 || passo == 102 || passo == 1));
                    const bool rinominato = disco != SenzaLink && (passo == 4 || passo == 103 || passo == 0);
                    // Noted before its lock, until after it.
                    EXPECT_EQ(GetAllSettings("NUVE", kNote).size(), disco != SenzaNote && ucciso && passo != 4 ? 1 : 0);

                    if (avvio) {
                        SwapFile::removeRememberedLeftovers();  // the next start (the archive is no recent one)
                        EXPECT_TRUE(GetAllSettings("NUVE", kNote).isEmpty());
                        if (disco != SenzaNote)
                            EXPECT_EQ(nascosti(), QStringList());
                        // The user opens the name aside first, then the archive; through the link, the
                        // link alone (and writes into it below).
                        // The user's second name with its journal is not opened here: its journal is the
                        // user's, whatever it would do to the archive.
                        const QStringList aperture = strada == Collegamento            ? QStringList{collegamento}
                                                     : strada == NomeUtente            ? QStringList{x, via}
                                                     : strada == NomeUtenteConGiornale ? QStringList{x}
                                                                                       : QStringList{via, x};
                        for (const QString &aperto : aperture)
                            testutil::errorNumberOf([&] { db::openDatabase(aperto).close(); });
                    } else {
                        SwapFile swap(nome);
                        ASSERT_TRUE(QFile::copy(nuovo, swap.workPath()));
                        swap.commit();
                    }
                    // Two names of one file: none, or the user's own second name of the old archive
                    // (with the swap's name aside too, when the old archive was kept aside).
                    QStringList doppi;
                    if (nomeUtente && rinominato)
                        doppi << "X (vecchio 2).mdb = X (vecchio).mdb";
                    else if (nomeUtente && avvio)
                        doppi << "X (vecchio).mdb = X.mdb";
                    EXPECT_EQ(nomiDoppi(dir.path()), doppi);
                    EXPECT_EQ(nascosti(), QStringList());
                    if (nomeUtente)
                        intatto(via, vecchio, suo);

                    // Renamed at step 4: before it the old archive is back under its own name (or replaced
                    // by the next run), after it the old one is aside.
                    const int schede = (avvio && !rinominato ? 50 : 7) + 10;
                    aggiungiSchede(nome, 10);
                    EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), schede));
                    EXPECT_EQ(QFile::exists(daParte), rinominato);
                    for (const QString &f : QDir(dir.path()).entryList({"*.mdb"}, QDir::Files | QDir::Hidden)) {
                        SCOPED_TRACE(f.toStdString());
                        if (strada != NomeUtenteConGiornale || file(f) != via)
                            EXPECT_EQ(testutil::statoArchivio(file(f)).first, QStringLiteral("ok"));
                    }
                    EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), schede));
                    if (rinominato)
                        EXPECT_EQ(testutil::statoArchivio(daParte), std::make_pair(QStringLiteral("ok"), 50));
                    // The user's second name stays, with the old archive's cards.
                    if (strada == NomeUtente)
                        EXPECT_EQ(testutil::statoArchivio(via), std::make_pair(QStringLiteral("ok"), avvio && !rinominato ? 60 : 50));
                    EXPECT_TRUE(QFileInfo(collegamento).isSymLink());

                    if (disco != SenzaNote)
                        DeleteSetting("NUVE", kNote);
                    for (const QString &f : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
                        if (f != QLatin1String("nuovo.db") && f != QLatin1String("settings.ini") && f != QLatin1String("cartella"))
                            QFile::remove(dir.filePath(f));
                }
            }
        }
    }
}

// An earlier version kept the journal aside by a second name (a link) before it took the target's away:
// killed between the two, it left the archive and its journal each under two names. The next start
// drops the names aside before anything opens the archive, so its journal is played once only.
TEST_F(Swap, ASecondNameOfTheArchiveAndOfItsJournalGoesAtTheNextStart)
{
    const QString x = file("X.mdb");
    const QString via = file("X (vecchio).mdb");
    archivio(x, 50);
    ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleCaldo(x));
    const QByteArray giornale = testutil::readFile(x + "-journal");
    ASSERT_EQ(::link(QFile::encodeName(x).constData(), QFile::encodeName(via).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(x + "-journal").constData(), QFile::encodeName(via + "-journal").constData()), 0);
    testutil::writeFile(SwapFile::workPathFor(x), "lavoro");

    SwapFile::removeLeftoversOf(x);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{"X.mdb", "X.mdb-journal"}));
    EXPECT_EQ(testutil::readFile(x + "-journal"), giornale);
    aggiungiSchede(x, 10);
    EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), 60));

    // A file of its own under a name aside is no second name: it stays.
    testutil::writeFile(via, "un altro");
    testutil::writeFile(SwapFile::workPathFor(x), "lavoro");
    SwapFile::removeLeftoversOf(x);
    EXPECT_EQ(testutil::readFile(via), QByteArray("un altro"));
}

// The old archive's journal went beside the name aside, and then the rename of the new file over the
// archive failed (a disk error at that moment): the failure is told, and the archive stays as it was,
// its journal beside it and no name aside, so that opening it restores the old cards. When the journal
// cannot go back either (every rename fails), the work file, the record of the name aside and the note
// stay, and the next start puts the journal back. Nor does it go back over a journal that another program,
// opening the archive while the old journal was aside, made meanwhile: that one stays as it was written,
// and the old one beside the name aside, with the record, for the recovery.
TEST_F(Swap, ARenameThatFailsOnceTheJournalWentAsidePutsItBack)
{
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(profilo.path()).constData(), 0777), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("altrove"));
    ASSERT_EQ(::chmod(QFile::encodeName(file("altrove")).constData(), 0777), 0);
    const QString nuovo = file("nuovo.db");
    archivio(nuovo, 7);
    const QString x = file("X.mdb");
    const QString lavoro = SwapFile::workPathFor(x);
    const QByteArray altrui("il giornale di un altro programma");
    enum Guasto { LavoroSparito, OgniRinominaFallisce, UnAltroScrive };
    for (const Guasto guasto : {LavoroSparito, OgniRinominaFallisce, UnAltroScrive}) {
        SCOPED_TRACE(guasto == LavoroSparito          ? "the rename fails"
                     : guasto == OgniRinominaFallisce ? "every rename fails"
                                                      : "the rename fails, another program writing");
        ASSERT_NO_FATAL_FAILURE(daTenereDaParte(x));
        const QByteArray vecchio = testutil::readFile(x), giornale = testutil::readFile(x + "-journal");
        const pid_t figlio = ::fork();
        if (figlio == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(6);
            // Once the journal is aside, just before the rename.
            SwapFile::setStepHookForTests([&](int n) {
                if (n != 3)
                    return;
                if (guasto == OgniRinominaFallisce ? !testutil::rinominaFallisce()
                                                   : ::rename(QFile::encodeName(lavoro).constData(),
                                                              QFile::encodeName(file("altrove/lavoro")).constData()) != 0)
                    ::_exit(7);
                QFile suo(x + "-journal");
                if (guasto == UnAltroScrive
                    && (!suo.open(QIODevice::NewOnly | QIODevice::WriteOnly) || suo.write(altrui) != altrui.size()))
                    ::_exit(8);
            });
            try {
                SwapFile swap(x, SwapFile::Noted);
                if (!QFile::copy(nuovo, swap.workPath()))
                    ::_exit(2);
                swap.commit();
            } catch (const VbError &e) {
                const QString atteso = QStringLiteral("impossibile scrivere '%1' (%2)")
                                           .arg(x, guasto == OgniRinominaFallisce ? QStringLiteral("errore di lettura o scrittura del disco")
                                                                                  : QStringLiteral("file o cartella inesistente"));
                ::_exit(e.number() == 75 && e.description().contains(atteso) ? 0 : 4);
            }
            ::_exit(5);  // told nothing
        }
        int stato = 0;
        ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
        ASSERT_TRUE(WIFEXITED(stato));
        EXPECT_EQ(WEXITSTATUS(stato), 0);
        const auto cartella = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
        if (guasto == UnAltroScrive) {
            EXPECT_EQ(cartella(), (QStringList{".X.mdb.nuovo-vecchio", "X (vecchio).mdb", "X (vecchio).mdb-journal",
                                               "X.mdb", "X.mdb-journal", "nuovo.db"}));
            EXPECT_EQ(testutil::readFile(x + "-journal"), altrui);
            EXPECT_EQ(testutil::readFile(file("X (vecchio).mdb-journal")), giornale);
            continue;
        }
        if (guasto == OgniRinominaFallisce) {
            // As the failure left it: the old archive aside with its journal, and what tells the recovery.
            EXPECT_EQ(cartella(), (QStringList{".X.mdb.nuovo", ".X.mdb.nuovo-vecchio", "X (vecchio).mdb",
                                               "X (vecchio).mdb-journal", "X.mdb", "nuovo.db"}));
            EXPECT_EQ(GetAllSettings("NUVE", kNote).size(), 1);
            SwapFile::removeRememberedLeftovers();  // the next start
        }
        EXPECT_EQ(cartella(), (QStringList{"X.mdb", "X.mdb-journal", "nuovo.db"}));
        EXPECT_TRUE(GetAllSettings("NUVE", kNote).isEmpty());
        EXPECT_EQ(testutil::readFile(x), vecchio);
        EXPECT_EQ(testutil::readFile(x + "-journal"), giornale);
        // Opened, the archive is restored by its journal: the old cards, whole.
        EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), 50));
        QFile::remove(file("altrove/lavoro"));
    }
}

// A journal another program is writing now is never moved. The swap over an archive the user running it
// cannot write, while another program writes it: refused, the file is in use. A swap killed once the
// journal went beside the name aside, after which another program opens the old archive by that name
// (it plays the journal back) and writes: the recovery leaves that program's journal beside the name
// aside, with the work file, until it is done. Either way the other program's commit goes through and
// the archive holds its card, whole.
TEST_F(Swap, AJournalAnotherProgramIsWritingIsNeverMoved)
{
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString nuovo = file("nuovo.db");
    archivio(nuovo, 7);
    const QString x = file("X.mdb");
    const QString via = file("X (vecchio).mdb");
    const char *scheda = "INSERT INTO schedap(cognome) VALUES ('SCRITTA')";
    const auto cartella = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    {
        SCOPED_TRACE("the swap");
        ASSERT_NO_FATAL_FAILURE(daTenereDaParte(x));
        ASSERT_EQ(testutil::statoArchivio(x).second, 50);  // its journal played back by the administrator
        ASSERT_EQ(::chmod(QFile::encodeName(x).constData(), 0444), 0);
        testutil::AltroProcesso altro(x, scheda);
        ASSERT_TRUE(altro.tiene());
        ASSERT_FALSE(JournalsOf(x).isEmpty());
        const pid_t figlio = ::fork();
        if (figlio == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(6);
            try {
                SwapFile swap(x);
                if (!QFile::copy(nuovo, swap.workPath()))
                    ::_exit(2);
                swap.commit();
            } catch (const VbError &e) {
                ::_exit(e.description().contains(QStringLiteral("(il file è in uso)")) ? 0 : 4);
            }
            ::_exit(5);
        }
        int stato = 0;
        ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
        ASSERT_TRUE(WIFEXITED(stato));
        EXPECT_EQ(WEXITSTATUS(stato), 0);
        EXPECT_EQ(cartella(), (QStringList{"X.mdb", "X.mdb-journal", "nuovo.db"}));
        EXPECT_TRUE(altro.fine('C'));
        EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), 51));
    }
    {
        SCOPED_TRACE("the recovery");
        ASSERT_NO_FATAL_FAILURE(daTenereDaParte(x));
        ASSERT_TRUE(swapUccisoAl(nuovo, x, 3, /*comeUtente=*/true));
        ASSERT_TRUE(QFile::exists(via + "-journal"));
        testutil::AltroProcesso altro(via, scheda);
        ASSERT_TRUE(altro.tiene());
        SwapFile::removeLeftoversOf(x);  // the next open of the archive
        EXPECT_TRUE(JournalsOf(x).isEmpty());
        EXPECT_EQ(cartella(), (QStringList{".X.mdb.nuovo", ".X.mdb.nuovo-vecchio", "X (vecchio).mdb",
                                           "X (vecchio).mdb-journal", "X.mdb", "nuovo.db"}));
        // A new replacement of the archive meanwhile is refused, the file being in use: it never takes
        // the work file and its record away from the recovery still to come.
        try {
            SwapFile di_nuovo(x);
            ADD_FAILURE() << "a replacement under a writer was not refused";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 75);
        }
        EXPECT_EQ(cartella(), (QStringList{".X.mdb.nuovo", ".X.mdb.nuovo-vecchio", "X (vecchio).mdb",
                                           "X (vecchio).mdb-journal", "X.mdb", "nuovo.db"}));
        EXPECT_TRUE(altro.fine('C'));
        EXPECT_EQ(testutil::statoArchivio(x), std::make_pair(QStringLiteral("ok"), 51));
        // Once the other program is done, the next open finds no journal to put back: the work file
        // goes, and the name aside the other program wrote through stays.
        SwapFile::removeLeftoversOf(x);
        EXPECT_EQ(cartella(), (QStringList{"X (vecchio).mdb", "X.mdb", "nuovo.db"}));
        EXPECT_EQ(testutil::statoArchivio(via), std::make_pair(QStringLiteral("ok"), 51));
    }
}

// The notes of the replacements under way are outside input: only a note under its own key (a digest of
// its path) holding an absolute, clean path is acted on, and only in that path's folder; every note is
// dropped.
TEST_F(Swap, OnlyNotesTheProgramCouldHaveWrittenAreActedOn)
{
    setSettingsFile(file("settings.ini"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("dati"));
    const auto chiave = [](const QString &percorso) {
        return QString::fromLatin1(QCryptographicHash::hash(percorso.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    };
    const QString buono = file("dati/buono.mdb");
    for (const QString &f : {".buono.mdb.nuovo", ".buono.mdb.nuovo-journal", ".buono.mdb.nuovo-lock",
                             "..buono.mdb.nuovo.nuovo", ".altro.mdb.nuovo", ".fuori.mdb.nuovo"})
        testutil::writeFile(file("dati/" + f), "avanzo");
    testutil::writeFile(file(".fuori.mdb.nuovo"), "non suo");
    testutil::writeFile(file("dati/buono.mdb"), "archivio");
    const QString fuori = file("dati/../fuori.mdb");
    const QList<QPair<QString, QString>> note{
        {chiave(buono), buono},
        {chiave(file("dati/altro.mdb")).replace(0, 1, "x"), file("dati/altro.mdb")},  // not its key
        {chiave(fuori), fuori},                                                          // not clean
        {chiave("dati/fuori.mdb"), "dati/fuori.mdb"},                                    // relative
        {chiave(file("dati/")), file("dati/")},                                          // a folder
        {"vuota", ""},
    };
    for (const auto &[k, v] : note)
        SaveSetting("NUVE", kNote, k, v);

    QStringList tolti = SwapFile::removeRememberedLeftovers();
    tolti.sort();
    EXPECT_EQ(tolti, (QStringList{file("dati/..buono.mdb.nuovo.nuovo"), file("dati/.buono.mdb.nuovo"),
                                  file("dati/.buono.mdb.nuovo-journal")}));
    EXPECT_EQ(QDir(file("dati")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".altro.mdb.nuovo", ".fuori.mdb.nuovo", "buono.mdb"}));
    EXPECT_TRUE(QFile::exists(file(".fuori.mdb.nuovo")));
    EXPECT_TRUE(GetAllSettings("NUVE", kNote).isEmpty());
    setSettingsFile(QString());
}

// A work file is never more readable by the others than its target, and stays writable for its owner
// until the swap, whatever the creation mask; the target's own mode comes at the swap.
TEST_F(Swap, TheWorkFileIsAsPrivateAsItsTargetAndWritableUntilTheSwap)
{
    const mode_t maschera = ::umask(0077);
    struct Caso {
        int bersaglio;  // -1: no target
        mode_t lavoro;
    };
    for (const Caso c : {Caso{0600, 0600}, Caso{0640, 0640}, Caso{0444, 0644}, Caso{0400, 0600}, Caso{-1, 0600}}) {
        SCOPED_TRACE(c.bersaglio);
        const QString x = file("X.mdb");
        QFile::remove(x);
        if (c.bersaglio >= 0) {
            testutil::writeFile(x, "vecchio");
            ASSERT_EQ(::chmod(QFile::encodeName(x).constData(), mode_t(c.bersaglio)), 0);
        }
        {
            SwapFile creato(x);
            creato.createWork();
            EXPECT_EQ(modo(creato.workPath()), c.lavoro);
        }
        SwapFile copiato(x);
        testutil::writeFile(copiato.workPath(), "nuovo");
        copiato.takeTargetMode();
        EXPECT_EQ(modo(copiato.workPath()), c.lavoro);
        copiato.commit();
        EXPECT_EQ(modo(x), c.bersaglio >= 0 ? mode_t(c.bersaglio) : mode_t(0600));
        EXPECT_EQ(testutil::readFile(x), QByteArray("nuovo"));
    }
    ::umask(maschera);
}

// Many work files of one batch hold one descriptor in all; each work file's lock is held all the same
// while the batch lives (a cleaning or a second build leaves them alone), and free once its process is
// gone. A link under a target's name is replaced itself. On a disk with hard links, and on one without
// (in a child process where every hard link fails).
TEST_F(Swap, ABatchHoldsOneLockForAllItsWorkFiles)
{
    lottoConUnLock();
    if (HasFailure())
        return;
    for (const QString &n : QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        ASSERT_TRUE(QFileInfo(file(n)).isDir() ? QDir(file(n)).removeRecursively() : QFile::remove(file(n)));
    const pid_t figlio = ::fork();
    if (figlio == 0) {
        if (!testutil::senzaLinkFisici())
            ::_exit(2);
        lottoConUnLock();
        ::_exit(HasFailure() ? 1 : 0);
    }
    int stato = 0;
    ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
    ASSERT_TRUE(WIFEXITED(stato));
    EXPECT_EQ(WEXITSTATUS(stato), 0) << "without hard links";
}

void Swap::lottoConUnLock()
{
    const auto aperti = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).size(); };
    ASSERT_TRUE(QDir(dir.path()).mkdir("fuori"));
    testutil::writeFile(file("fuori/l.txt"), "fuori");
    ASSERT_TRUE(QFile::link(file("fuori/l.txt"), file("l.txt")));
    const qsizetype prima = aperti();
    {
        SwapBatch lotto;
        std::vector<std::unique_ptr<SwapFile>> files;
        for (int i = 0; i < 3000; ++i) {
            files.push_back(std::make_unique<SwapFile>(file(QStringLiteral("f%1").arg(i)), lotto));
            testutil::writeFile(files.back()->workPath(), QByteArray::number(i));
        }
        files.push_back(std::make_unique<SwapFile>(file("l.txt"), lotto));
        EXPECT_EQ(files.back()->workPath(), file(".l.txt.nuovo"));
        testutil::writeFile(files.back()->workPath(), "nuovo");
        EXPECT_LE(aperti(), prima + 1);

        EXPECT_TRUE(SwapFile::removeLeftoversOf(file("f17")).isEmpty());
        EXPECT_THROW(SwapFile(file("f17")), VbError);
        EXPECT_TRUE(QFile::exists(file(".f17.nuovo")));
        for (auto &f : files)
            f->commit(true);
    }
    EXPECT_EQ(aperti(), prima);
    EXPECT_EQ(testutil::readFile(file("f2999")), QByteArray("2999"));
    EXPECT_FALSE(QFileInfo(file("l.txt")).isSymLink());
    EXPECT_EQ(testutil::readFile(file("l.txt")), QByteArray("nuovo"));
    EXPECT_EQ(testutil::readFile(file("fuori/l.txt")), QByteArray("fuori"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3001);  // no work file nor lock
    EXPECT_EQ(QDir(file("fuori")).entryList(QDir::Files | QDir::Hidden), QStringList{"l.txt"});

    // A batch killed halfway: its locks hold nothing, its work files are leftovers.
    const pid_t figlio = ::fork();
    if (figlio == 0) {
        SwapBatch lotto;
        SwapFile a(file("a"), lotto);
        SwapFile b(file("b"), lotto);
        testutil::writeFile(a.workPath(), "a");
        testutil::writeFile(b.workPath(), "b");
        ::raise(SIGKILL);
    }
    int stato = 0;
    ::waitpid(figlio, &stato, 0);
    ASSERT_TRUE(WIFSIGNALED(stato));
    QStringList tolti = SwapFile::removeLeftoversOf(file("a")) + SwapFile::removeLeftoversOf(file("b"));
    EXPECT_EQ(tolti, (QStringList{file(".a.nuovo"), file(".b.nuovo")}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3001);
}
