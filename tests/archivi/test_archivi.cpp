// The archive files module: the rule that refuses a destination, as a table of what a chosen path can
// name on the disk, and the model copy and the swap of a new archive over what can lie at its target.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include "common/Archivi.h"
#include "common/Globali.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"
#include "tests/common/archive_fixture.h"
#include "tests/common/hot_journal.h"

using Archivi::Rifiuto;

namespace {

struct ArchiviTest : testutil::ProgramFolderTest {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("model.mdp")));
        mostratoPrima = Archivi::archivioMostrato;
        Archivi::archivioMostrato = nullptr;
        Globali::PercorsoDB.clear();
    }
    void TearDown() override
    {
        Archivi::archivioMostrato = mostratoPrima;
        Globali::PercorsoDB.clear();
        ProgramFolderTest::TearDown();
    }

    static QByteArray leggi(const QString &percorso)
    {
        QFile f(percorso);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void scrivi(const QString &percorso, const QByteArray &dati)
    {
        QFile f(percorso);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(dati), dati.size());
    }
    static void collega(const QString &da, const QString &a, bool simbolico)
    {
        const QByteArray x = QFile::encodeName(da), y = QFile::encodeName(a);
        ASSERT_EQ(simbolico ? ::symlink(x.constData(), y.constData()) : ::link(x.constData(), y.constData()), 0);
    }

    std::function<QString()> mostratoPrima;
};

}  // namespace

TEST_F(ArchiviTest, TheDestinationRuleNamesTheFirstReasonWhateverThePathNames)
{
    const QString aperto = copiaModello(QStringLiteral("aperto.mdb"));
    const QString mostrato = copiaModello(QStringLiteral("mostrato.mdb"));
    const QString foglio = file(QStringLiteral("foglio.xlsx"));
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    scrivi(foglio, "PK");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("cartella")));
    const QString modello = file(QStringLiteral("model.mdp"));
    collega(modello, file(QStringLiteral("modello-bis.mdb")), false);
    collega(modello, file(QStringLiteral("modello-link.mdb")), true);
    collega(aperto, file(QStringLiteral("aperto-bis.mdb")), false);
    collega(aperto, file(QStringLiteral("aperto-link.mdb")), true);
    collega(foglio, file(QStringLiteral("foglio-link.xlsx")), true);
    Globali::PercorsoDB = aperto;
    Archivi::archivioMostrato = [&] { return mostrato; };

    const struct {
        const char *caso;
        QString percorso;
        QString sorgente;
        Rifiuto atteso;
    } casi[] = {
        {"a new file", file(QStringLiteral("nuovo.mdb")), foglio, Rifiuto::Nessuno},
        {"another archive", altro, foglio, Rifiuto::Nessuno},
        {"no path", QString(), QString(), Rifiuto::Nessuno},
        {"a folder", file(QStringLiteral("cartella")), foglio, Rifiuto::Nessuno},
        {"a file in a missing folder", file(QStringLiteral("manca/nuovo.mdb")), foglio, Rifiuto::Nessuno},
        {"the model", modello, foglio, Rifiuto::Modello},
        {"the model, other letter case", file(QStringLiteral("MODEL.MDP")), foglio, Rifiuto::Modello},
        {"the model, hard link", file(QStringLiteral("modello-bis.mdb")), foglio, Rifiuto::Modello},
        {"the model, symbolic link", file(QStringLiteral("modello-link.mdb")), foglio, Rifiuto::Modello},
        {"the current archive", aperto, foglio, Rifiuto::InUso},
        {"the current archive, other spelling", file(QStringLiteral("cartella/../aperto.mdb")), foglio, Rifiuto::InUso},
        {"the current archive, hard link", file(QStringLiteral("aperto-bis.mdb")), foglio, Rifiuto::InUso},
        {"the current archive, symbolic link", file(QStringLiteral("aperto-link.mdb")), foglio, Rifiuto::InUso},
        {"the archive the list shows", mostrato, foglio, Rifiuto::InUso},
        {"the source", foglio, foglio, Rifiuto::Sorgente},
        {"the source, symbolic link", file(QStringLiteral("foglio-link.xlsx")), foglio, Rifiuto::Sorgente},
        {"the source, which is open", aperto, aperto, Rifiuto::Sorgente},
    };
    for (const auto &c : casi)
        EXPECT_EQ(Archivi::destinazione(c.percorso, c.sorgente), c.atteso) << c.caso;

    Globali::PercorsoDB = modello;  // the model opened as an archive: open comes first
    EXPECT_EQ(Archivi::destinazione(modello), Rifiuto::InUso);
}

TEST_F(ArchiviTest, OnlyTheCurrentArchiveIsInUseBeforeAnyListWasMade)
{
    const QString aperto = copiaModello(QStringLiteral("aperto.mdb"));
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    Globali::PercorsoDB = aperto;
    EXPECT_TRUE(Archivi::inUso(aperto));
    EXPECT_FALSE(Archivi::inUso(altro));
    Archivi::archivioMostrato = [] { return QString(); };  // a list showing nothing
    EXPECT_FALSE(Archivi::inUso(altro));
    EXPECT_FALSE(Archivi::inUso(QString()));
}

// The model copy: over nothing, into a missing folder, from a missing model.
TEST_F(ArchiviTest, TheModelCopyStartsTheNewArchiveOrNamesTheFileItFailedOn)
{
    const QByteArray modello = leggi(file(QStringLiteral("model.mdp")));
    ASSERT_FALSE(modello.isEmpty());

    const QString nuovo = file(QStringLiteral("nuovo.mdb"));
    {
        vb::SwapFile lavoro(nuovo);
        Archivi::copiaModello(lavoro);
        EXPECT_EQ(leggi(lavoro.workPath()), modello);
        EXPECT_FALSE(QFile::exists(nuovo));  // nothing at the target before the swap
    }
    EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(nuovo)));  // dropped without the swap

    // A missing folder is told before the copy: there is nowhere to build the new archive.
    EXPECT_THROW(vb::SwapFile(file(QStringLiteral("manca/nuovo.mdb"))), VbError);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("manca"))));

    ASSERT_TRUE(QFile::remove(file(QStringLiteral("model.mdp"))));
    try {
        vb::SwapFile lavoro(nuovo);
        Archivi::copiaModello(lavoro);
        ADD_FAILURE() << "copied a missing model";
    } catch (const VbError &e) {
        EXPECT_TRUE(e.description().endsWith(QStringLiteral("\n") + file(QStringLiteral("model.mdp"))))
            << e.description().toStdString();
    }
    EXPECT_FALSE(QFile::exists(nuovo));
}

// The new archive, built beside one only its owner may read, is no more readable by others while the
// cards are written into it.
TEST_F(ArchiviTest, TheNewArchiveBeingBuiltIsAsPrivateAsTheOneItReplaces)
{
    const QString x = file(QStringLiteral("privato.mdb"));
    ASSERT_NO_THROW(Archivi::copiaModello(vb::SwapFile(x)));  // nothing to replace: its own mode
    {
        vb::SwapFile primo(x);
        Archivi::copiaModello(primo);
        EXPECT_TRUE(Archivi::sostituisci(primo).isEmpty());
    }
    const auto privato = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(x, privato));
    // From its first byte: no file the copy makes on its way (at any step of a swap of its own) is
    // readable by others.
    QStringList aperti;
    vb::SwapFile::setStepHookForTests([&](int passo) {
        for (const QFileInfo &f : QDir(QFileInfo(x).absolutePath()).entryInfoList({QStringLiteral(".*privato*")}, QDir::Files | QDir::Hidden))
            if (f.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup))
                aperti << QStringLiteral("%1 at step %2").arg(f.fileName()).arg(passo);
    });
    vb::SwapFile nuovo(x);
    Archivi::copiaModello(nuovo);
    vb::SwapFile::setStepHookForTests(nullptr);
    EXPECT_EQ(aperti, QStringList());
    EXPECT_EQ(QFile::permissions(nuovo.workPath()) & QFileDevice::Permissions(0x7077), privato);
}

// The swap over what can lie at the target: nothing, an archive, an archive with the journal of a
// killed write (settled first), a folder (left alone), a journal whose archive is gone (kept aside, and
// the answer says where).
TEST_F(ArchiviTest, TheSwapReplacesTheTargetAndAnswersWhatItKeptAside)
{
    const QByteArray modello = leggi(file(QStringLiteral("model.mdp")));
    const auto sostituisci = [&](const QString &x) {
        vb::SwapFile lavoro(x);
        Archivi::copiaModello(lavoro);
        const QString conservato = Archivi::sostituisci(lavoro);
        EXPECT_EQ(leggi(x), modello) << x.toStdString();
        EXPECT_TRUE(vb::JournalsOf(x).isEmpty()) << x.toStdString();
        EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(x))) << x.toStdString();
        return conservato;
    };

    EXPECT_EQ(sostituisci(file(QStringLiteral("nuovo.mdb"))), QString());

    const QString archivio = copiaModello(QStringLiteral("archivio.mdb"));
    testutil::aggiungiRiga(archivio, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("ROSSI")}});
    EXPECT_EQ(sostituisci(archivio), QString());

    const QString caldo = copiaModello(QStringLiteral("caldo.mdb"));
    testutil::aggiungiRiga(caldo, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("ROSSI")}});
    ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleCaldo(caldo));
    EXPECT_EQ(sostituisci(caldo), QString());

    // A folder where the archive should go is left as it was.
    const QString cartella = file(QStringLiteral("cartella.mdb"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("cartella.mdb")));
    scrivi(cartella + QStringLiteral("/dentro.txt"), "x");
    {
        vb::SwapFile lavoro(cartella);
        Archivi::copiaModello(lavoro);
        EXPECT_THROW(Archivi::sostituisci(lavoro), VbError);
    }
    EXPECT_EQ(leggi(cartella + QStringLiteral("/dentro.txt")), QByteArray("x"));
    EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(cartella)));

    const QString orfano = copiaModello(QStringLiteral("X.mdb"));
    testutil::aggiungiRiga(orfano, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("ROSSI")}});
    ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleCaldo(orfano));
    const QByteArray giornale = leggi(orfano + QStringLiteral("-journal"));
    ASSERT_TRUE(QFile::remove(orfano));
    const QString daParte = file(QStringLiteral("X (vecchio).mdb-journal"));
    EXPECT_EQ(sostituisci(orfano), daParte);
    EXPECT_EQ(leggi(daParte), giornale);
    EXPECT_TRUE(Archivi::avvisoConservato(daParte).endsWith(QStringLiteral("\n") + QDir::toNativeSeparators(daParte)));
}
