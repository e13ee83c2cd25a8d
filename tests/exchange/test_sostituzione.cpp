// An archive replaced by another over its crash journal: the journal left by a killed write on X.mdb is
// settled before the new archive takes X.mdb's place, through every command that replaces an archive
// (conversion, new archive, export with filter, the transfer sheet's conversion). A read-only archive of
// the user replaced whole, and a new archive that cannot be written leaving the old one. Also the
// leftovers a killed run leaves, removed at the next start wherever they lie, and a recent archive of the
// old engine, refused while the archive shown stays current.
#include "tests/shell/fixture.h"
#include "platform/db/native.h"

#include <QStandardPaths>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Archivi.h"
#include "exchange/ConvertiEX_MD.h"
#include "exchange/LogFR.h"
#include "exchange/Trasferimento.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/forms/filedialog.h"
#include "platform/runtime/swapfile.h"
#include "platform/xlsx/xlsx.h"
#include "shell/Doppi.h"
#include "shell/Progresso.h"
#include "tests/common/altro_processo.h"
#include "tests/common/hot_journal.h"

using namespace Globali;

namespace {

using testutil::aggiungiRiga;
using testutil::conta;
using testutil::lasciaGiornaleCaldo;

using Esito = Trasferimento::Esito;

// TMPDIR set to a folder of the test's own while it lives, put back as it was after.
struct TmpdirPerIlTest {
    explicit TmpdirPerIlTest(const QString &cartella)
        : aveva(qEnvironmentVariableIsSet("TMPDIR")), prima(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(cartella));
    }
    ~TmpdirPerIlTest() { aveva ? qputenv("TMPDIR", prima) : qunsetenv("TMPDIR"); }
    const bool aveva;
    const QByteArray prima;
};

struct Sostituzione : ShellFixture {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ShellFixture::SetUp());
        for (const char *f : {"model.mdp", "lingua/italiano.mdb"})
            ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QString::fromLatin1(f)));
        FileLingua = file(QStringLiteral("lingua/italiano.mdb"));
        PercorsoDB.clear();
        FileImporta.clear();
        RicaricaLista = false;
        FiltroCons.clear();
        FiltroRisorse.clear();
    }

    void TearDown() override
    {
        ConvertiEX_MD::unload();
        LogFR::unload();
        Doppi::unload();
        Progresso::unload();
        Lista::unload();
        ShellFixture::TearDown();
        PercorsoDB.clear();
        FileImporta.clear();
        FileLingua.clear();
    }

    static Main &main() { return Main::instance(); }

    void apri(const QString &percorso)
    {
        vb::FileDialogScript::push(percorso);
        main().m_t11->trigger();
    }

    // vecchio.adh: an archive of the older format with three structure cards.
    QString archivioFichas()
    {
        const QString vecchio = file(QStringLiteral("vecchio.adh"));
        {
            db::Database d = db::createDatabase(vecchio);
            db::TableDef t(QStringLiteral("fichas"));
            t.appendField(testutil::contatore());
            for (const char *c : {"apellido", "nombre", "sexo", "ocupacion", "domicilio", "localidad", "zip", "telefono",
                                  "ciudadacti", "barrio", "orientador", "instancias", "nivel", "consejo"})
                t.appendField(db::createField(QString::fromLatin1(c), db::dbText, 100));
            for (const char *c : {"pais", "sector", "cenprocedencia", "cenocupacion"})
                t.appendField(db::createField(QString::fromLatin1(c), db::dbLong, 0));
            for (const char *c : {"fechanac", "fechaingreso"})
                t.appendField(db::createField(QString::fromLatin1(c), db::dbDate, 0));
            t.appendField(db::createField(QStringLiteral("obs"), db::dbMemo, 0));
            d.appendTableDef(t);
            d.close();
        }
        for (const char *cognome : {"GARCIA", "PEREZ", "LOPEZ"})
            aggiungiRiga(vecchio, QStringLiteral("fichas"), {{"apellido", cognome}, {"consejo", "12-ABC"}});
        return vecchio;
    }

    // foglio.xlsx: a transfer sheet of four cards.
    QString foglioDiQuattro()
    {
        const QString foglio = file(QStringLiteral("foglio.xlsx"));
        xl::Workbook cartella;
        xl::Worksheet &ws = cartella.activeSheet();
        ws.cells(2, 1).setValue(QStringLiteral("tipo"));
        ws.cells(2, 2).setValue(QStringLiteral("cognome"));
        const char *cognomi[] = {"ROSSI", "BIANCHI", "VERDI", "NERI"};
        for (int i = 0; i < 4; ++i) {
            ws.cells(Trasferimento::PrimaRiga + i, 1).setValue(1);
            ws.cells(Trasferimento::PrimaRiga + i, 2).setValue(QString::fromLatin1(cognomi[i]));
        }
        cartella.saveAs(foglio);
        return foglio;
    }

    // Converts vecchio.adh into `x` through "Apri/Converti Archivio", the import window's conversion.
    void convertiIn(const QString &vecchio, const QString &x)
    {
        vb::ModalScript::push([&](QWidget &w) {
            auto *f = qobject_cast<LogFR *>(&w);
            ASSERT_NE(f, nullptr);
            vb::FileDialogScript::push(x);
            f->Command1->click();
            if (LogFR::isLoaded())
                f->Command2->click();  // a conversion that did not run leaves the window open
        });
        vb::ModalScript::push([](QWidget &w) {
            if (auto *d = qobject_cast<Doppi *>(&w))
                d->Command1->click();
        });
        apri(vecchio);
    }

    // X.mdb: an archive of 50 cards that a killed merge left with its hot journal.
    QString conGiornaleCaldo()
    {
        const QString x = copiaModello(QStringLiteral("X.mdb"));
        for (int i = 0; i < 50; ++i)
            aggiungiRiga(x, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("VECCHIO %1").arg(i)}});
        lasciaGiornaleCaldo(x);
        return x;
    }

    // What the integrity check says of the archive opened by the program ("ok" for a whole one), and
    // its number of cards; opening it plays back a journal lying beside it.
    static std::pair<QString, int> stato(const QString &x)
    {
        try {
            db::Database d = db::openDatabase(x);
            // the archive's own check (the engine's temporary schema is not the archive)
            sqlite3_stmt *st = nullptr;
            QString integrita = QStringLiteral("non eseguito");
            if (sqlite3_prepare_v2(db::NativeAccess::handle(d), "pragma main.integrity_check", -1, &st, nullptr) == SQLITE_OK
                && sqlite3_step(st) == SQLITE_ROW)
                integrita = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            else
                integrita = QString::fromUtf8(sqlite3_errmsg(db::NativeAccess::handle(d)));
            sqlite3_finalize(st);
            db::Recordset n = d.openRecordset(QStringLiteral("select count(*) from schedap"), db::RecordsetType::Snapshot);
            const int schede = n.value(0).toInt();
            n.close();
            d.close();
            return {integrita, schede};
        } catch (const std::exception &e) {
            return {QString::fromUtf8(e.what()), -1};
        }
    }

    // The new archive opens whole with its cards, and no journal of the old one is beside it.
    // The definitions of a file's indexes, in one text.
    static QString indici(const QString &x)
    {
        db::Database d = db::openDatabase(x, true);
        sqlite3_stmt *st = nullptr;
        QStringList out;
        sqlite3_prepare_v2(db::NativeAccess::handle(d),
                           "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        d.close();
        return out.join(u'\n');
    }

    // A replacement killed before its rename, with no note of it (see its tests below).
    void sostituzioneNonAnnotata(bool collegamento);

    // A new archive swapped in whole: checked, with the model's indexes, and nothing left beside it.
    void nuovoIntero(const QString &x, int schede)
    {
        EXPECT_TRUE(vb::JournalsOf(x).isEmpty());
        EXPECT_EQ(stato(x), std::make_pair(QStringLiteral("ok"), schede));
        EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(x)));
        EXPECT_EQ(indici(x), indici(file(QStringLiteral("model.mdp"))));
    }
};

}  // namespace

TEST_F(Sostituzione, ConversionOntoAnArchiveWithAHotJournal)
{
    main().Show();
    const QString vecchio = archivioFichas();
    const QString x = conGiornaleCaldo();
    // An archive only its owner may read: the new one keeps that.
    const auto privato = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(x, privato));

    convertiIn(vecchio, x);

    EXPECT_EQ(PercorsoDB, x);
    Lista::unload();
    nuovoIntero(x, 3);
    EXPECT_EQ(QFile::permissions(x) & QFileDevice::Permissions(0x7077), privato);  // owner, group, others
}

TEST_F(Sostituzione, NewArchiveOverAnArchiveWithAHotJournal)
{
    main().Show();
    const QString x = conGiornaleCaldo();
    vb::FileDialogScript::push(x);
    main().m_t12->trigger();
    EXPECT_EQ(PercorsoDB, x);
    Lista::unload();
    nuovoIntero(x, 0);
}

TEST_F(Sostituzione, AJournalWithoutItsArchiveIsKeptAsideAndTheUserTold)
{
    // The archive was removed after a killed write; its journal would be played into any new X.mdb.
    main().Show();
    const QString x = conGiornaleCaldo();
    ASSERT_TRUE(QFile::remove(x));
    const QByteArray giornale = leggi(QStringLiteral("X.mdb-journal"));
    vb::MsgBoxScript::reset();
    vb::FileDialogScript::push(x);
    main().m_t12->trigger();
    const QString daParte = file(QStringLiteral("X (vecchio).mdb-journal"));
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.endsWith(QStringLiteral("\n") + daParte))
        << vb::MsgBoxScript::log()[0].prompt.toStdString();
    EXPECT_EQ(leggi(QStringLiteral("X (vecchio).mdb-journal")), giornale);
    EXPECT_EQ(PercorsoDB, x);
    Lista::unload();
    nuovoIntero(x, 0);
}

// The same through the transfer sheet's conversion: the window tells where the journal was kept.
TEST_F(Sostituzione, TransferSheetOverAJournalWithoutItsArchiveTellsWhereItWasKept)
{
    const QString foglio = foglioDiQuattro();
    const QString x = conGiornaleCaldo();
    ASSERT_TRUE(QFile::remove(x));
    const QString daParte = file(QStringLiteral("X (vecchio).mdb-journal"));
    vb::MsgBoxScript::reset();
    ConvertiEX_MD &f = ConvertiEX_MD::instance();
    f.Text1->setText(foglio);
    f.Text2->setText(x);
    f.Command4->click();
    const QStringList messaggi = testutil::messaggiConTitolo();
    ASSERT_EQ(messaggi.size(), 1);
    EXPECT_TRUE(messaggi[0].endsWith(QStringLiteral("\n") + daParte + QStringLiteral(" | ATTENZIONE"))) << messaggi[0].toStdString();
    EXPECT_TRUE(QFile::exists(daParte));
    nuovoIntero(x, 4);
}

TEST_F(Sostituzione, ExportWithFilterOntoAnArchiveWithAHotJournal)
{
    main().Show();
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    for (const char *cognome : {"ROSSI", "BIANCHI"})
        aggiungiRiga(arch, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QString::fromLatin1(cognome)}});
    const QString x = conGiornaleCaldo();
    apri(arch);
    vb::MsgBoxScript::reset();
    vb::FileDialogScript::push(x);
    main().m_exp_FL->trigger();
    EXPECT_EQ(testutil::messaggiConTitolo(), QStringList{x + " >>> File Esportato con Successo! | Selvaro"});
    nuovoIntero(x, 2);
    EXPECT_EQ(PercorsoDB, arch);
}

TEST_F(Sostituzione, TransferSheetConvertedOntoAnArchiveWithAHotJournal)
{
    const QString foglio = foglioDiQuattro();
    const QString x = conGiornaleCaldo();
    // The temporary folder is one of this test's own while the conversion runs: what other test
    // programs make meanwhile in the system's one is never seen, and whatever lies in this one after
    // the conversion is the conversion's.
    const QString temporanea = file(QStringLiteral("temporanea"));
    ASSERT_TRUE(QDir().mkpath(temporanea));
    Esito esito;
    {
        TmpdirPerIlTest tmpdir(temporanea);
        ASSERT_EQ(QDir::tempPath(), temporanea);
        esito = Trasferimento::convertiFoglio(foglio, x, {});
    }
    EXPECT_EQ(esito.schede, 4);
    nuovoIntero(x, 4);
    // No file or folder of the conversion is left in the temporary folder.
    EXPECT_EQ(QDir(temporanea).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}

// An archive the user owns but has made read-only (0444), chosen as the target of each command that
// makes a new archive: the new one is built writable for its owner, takes 0444 at the swap and holds
// every card; nothing is refused.
TEST_F(Sostituzione, AReadOnlyArchiveOfTheUserIsReplacedWhole)
{
    testutil::ScritturaDaUtente comeUtente;
    main().Show();
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    for (const char *cognome : {"ROSSI", "BIANCHI"})
        aggiungiRiga(arch, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QString::fromLatin1(cognome)}});
    const QString vecchio = archivioFichas();
    const QString foglio = foglioDiQuattro();
    const auto solaLettura = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QString x = file(QStringLiteral("X.mdb"));
    const auto preparaX = [&] {
        Lista::unload();
        QFile::remove(x);
        copiaModello(QStringLiteral("X.mdb"));
        for (int i = 0; i < 5; ++i)
            aggiungiRiga(x, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("VECCHIO %1").arg(i)}});
        ASSERT_TRUE(QFile::setPermissions(x, solaLettura));
    };
    const auto dopo = [&](int schede) {
        EXPECT_EQ(conta(x, QStringLiteral("schedap")), schede);
        EXPECT_EQ(QFile::permissions(x) & QFileDevice::Permissions(0x7077), solaLettura);
        EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(x)));
    };

    {
        SCOPED_TRACE("Esporta Con Filtro");
        ASSERT_NO_FATAL_FAILURE(preparaX());
        apri(arch);
        vb::MsgBoxScript::reset();
        vb::FileDialogScript::push(x);
        main().m_exp_FL->trigger();
        EXPECT_EQ(testutil::messaggiConTitolo(), QStringList{x + " >>> File Esportato con Successo! | Selvaro"});
        dopo(2);
    }
    {
        SCOPED_TRACE("transfer sheet");
        ASSERT_NO_FATAL_FAILURE(preparaX());
        const Trasferimento::Esito esito = Trasferimento::convertiFoglio(foglio, x, {});
        EXPECT_EQ(esito.schede, 4);
        EXPECT_EQ(esito.righeRifiutate, 0);
        dopo(4);
    }
    {
        SCOPED_TRACE("Apri/Converti");
        ASSERT_NO_FATAL_FAILURE(preparaX());
        convertiIn(vecchio, x);
        EXPECT_EQ(PercorsoDB, x);
        Lista::unload();
        dopo(3);
    }
}

// A new archive whose file cannot be written (here the write check refuses the work file; a full disk
// does the same) never replaces the old one, and the user is told why; rows are not merely counted.
TEST_F(Sostituzione, ANewArchiveThatCannotBeWrittenLeavesTheOldOneAndSaysWhy)
{
    struct LavoroNonScrivibile {
        LavoroNonScrivibile()
        {
            db::setWriteCheck([](const QString &path) { return path.endsWith(QLatin1String(".nuovo")) ? EACCES : 0; });
        }
        ~LavoroNonScrivibile() { db::setWriteCheck({}); }
    } rifiuto;
    main().Show();
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    aggiungiRiga(arch, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("ROSSI")}});
    const QString x = copiaModello(QStringLiteral("X.mdb"));
    for (int i = 0; i < 5; ++i)
        aggiungiRiga(x, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("VECCHIO %1").arg(i)}});
    const QByteArray prima = leggi(QStringLiteral("X.mdb"));
    const auto intatto = [&] {
        EXPECT_EQ(leggi(QStringLiteral("X.mdb")), prima);
        EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(x)));
    };
    const auto ultimoMessaggio = [] {
        return vb::MsgBoxScript::log().isEmpty() ? QString() : vb::MsgBoxScript::log().last().prompt;
    };

    apri(arch);
    vb::MsgBoxScript::reset();
    vb::FileDialogScript::push(x);
    main().m_exp_FL->trigger();
    EXPECT_TRUE(ultimoMessaggio().startsWith(QStringLiteral("Esportazione interrotta: il file è rimasto com'era.\n") + x + "\n"))
        << ultimoMessaggio().toStdString();
    EXPECT_TRUE(ultimoMessaggio().contains(QStringLiteral("permesso negato"))) << ultimoMessaggio().toStdString();
    intatto();

    try {
        Trasferimento::convertiFoglio(foglioDiQuattro(), x, {});
        ADD_FAILURE() << "the conversion said nothing";
    } catch (const VbError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("permesso negato"))) << e.description().toStdString();
    }
    intatto();

    vb::MsgBoxScript::reset();
    convertiIn(archivioFichas(), x);
    EXPECT_TRUE(ultimoMessaggio().contains(QStringLiteral("permesso negato"))) << ultimoMessaggio().toStdString();
    intatto();
}

// The start removes what a killed replacement left beside each recent archive, by the names the
// replacement gives its files: the user's files whose names look alike stay, and so does everything in
// the program folder and the reports folder that no noted replacement made, but the work of the program
// folder's scratch archives under their fixed names. A lock name that is a link is followed nowhere: the
// start makes no file where it points, and names it in the log.
TEST_F(Sostituzione, TheStartRemovesOnlyWhatTheProgramsReplacementsLeft)
{
    QDir(programma.path()).mkpath(QStringLiteral("dati"));
    QDir(programma.path()).mkpath(QStringLiteral("fuori"));
    const QString recente = copiaModello(QStringLiteral("dati/recente.mdb"));
    const QString altro = copiaModello(QStringLiteral("dati/altro.mdb"));
    vb::WriteAnsiOrUtf8Lines(file(QStringLiteral("recent.ini")), {recente, altro});
    const QStringList utente{".profile.nuovo", "tesi.odt", ".tesi.odt.nuovo", ".tesi.odt.nuovo-wal", ".conv.mdb.nuovo",
                             ".altro.mdb.nuovo"};
    for (const QString &f : utente + QStringList{".recente.mdb.nuovo", ".recente.mdb.nuovo-journal", "..recente.mdb.nuovo.nuovo"})
        scrivi(QStringLiteral("dati/") + f, "avanzo");
    const QString lock = file(QStringLiteral("dati/.altro.mdb.nuovo-lock"));
    ASSERT_TRUE(QFile::link(file(QStringLiteral("fuori/creato")), lock));
    for (const char *f : {".tmp.mdb.nuovo", ".tempX.mdb.nuovo"})
        scrivi(QString::fromLatin1(f), "avanzo");
    const QString rapporti = file(QStringLiteral("rapporti"));
    QDir().mkpath(rapporti);
    xl::setReportsFolder(rapporti);
    for (const char *f : {".Statistica 2026-01-02-a1B2c3.tmp", ".Lista.xlsx.nuovo", "Statistica.xlsx"})
        testutil::writeFile(rapporti + "/" + f, "del utente");

    testutil::Registro registro;
    main().Show();
    xl::setReportsFolder(QString());

    QStringList restano = utente + QStringList{".altro.mdb.nuovo-lock", "altro.mdb", "recente.mdb"};
    restano.sort();
    EXPECT_EQ(QDir(file(QStringLiteral("dati"))).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), restano);
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("fuori/creato"))));
    EXPECT_TRUE(QFileInfo(lock).isSymLink());
    EXPECT_TRUE(registro.testo().contains(lock)) << qPrintable(registro.testo());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral(".tmp.mdb.nuovo"))));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral(".tempX.mdb.nuovo"))));
    EXPECT_EQ(QDir(rapporti).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// An export, a dump or a sheet conversion killed while it wrote beside a target in a folder that no
// recent archive names: its work file, journal and lock go at the next start all the same.
TEST_F(Sostituzione, LeftoversOfAKilledReplacementGoAtTheNextStartWhereverTheyLie)
{
    const QString altrove = file(QStringLiteral("altrove"));
    QDir().mkpath(altrove);
    const QString bersaglio = altrove + QStringLiteral("/esportato.mdb");
    testutil::writeFile(bersaglio, "il vecchio");
    const QString lavoro = vb::SwapFile::workPathFor(bersaglio);
    const pid_t figlio = ::fork();
    ASSERT_GE(figlio, 0);
    if (figlio == 0) {
        try {
            vb::SwapFile nuovo(bersaglio, vb::SwapFile::Noted);
            nuovo.createWork();
            testutil::writeFile(lavoro + QStringLiteral("-journal"), "giornale");
            ::raise(SIGKILL);  // while the replacement is under way
        } catch (...) {
        }
        ::_exit(3);
    }
    int stato = 0;
    ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
    ASSERT_TRUE(WIFSIGNALED(stato));
    ASSERT_TRUE(QFile::exists(lavoro));
    ASSERT_TRUE(QFile::exists(lavoro + QStringLiteral("-lock")));

    main().Show();
    EXPECT_EQ(QDir(altrove).entryList(QDir::Files | QDir::Hidden), QStringList{"esportato.mdb"});
    EXPECT_EQ(testutil::readFile(bersaglio), QByteArray("il vecchio"));
}

// A new archive is filled with its journal in memory and its indexes built after the rows: killed while
// it is filled, whatever its work file holds then, the archive it replaces stays as it was, and the work
// file goes at the next start.
TEST_F(Sostituzione, ANewArchiveKilledWhileFilledLeavesTheOldOne)
{
    const QString bersaglio = copiaModello(QStringLiteral("esportato.mdb"));
    aggiungiRiga(bersaglio, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("VECCHIO")}});
    const QByteArray prima = testutil::readFile(bersaglio);
    const QString lavoro = vb::SwapFile::workPathFor(bersaglio);
    int pipa[2];
    ASSERT_EQ(::pipe(pipa), 0);
    const pid_t figlio = ::fork();
    ASSERT_GE(figlio, 0);
    if (figlio == 0) {
        ::close(pipa[0]);
        try {
            vb::SwapFile nuovo(bersaglio, vb::SwapFile::Noted);
            Archivi::copiaModello(nuovo);
            db::Database d = db::openNewFile(nuovo.workPath());
            db::NativeAccess::beginTrans(d);
            for (int i = 0; i < 2000; ++i)
                aggiungiRiga(d, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("NUOVO")}});
            db::NativeAccess::commitTrans(d);
            db::NativeAccess::beginTrans(d);
            aggiungiRiga(d, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("A META")}});
            const char pronto = 1;
            (void)!::write(pipa[1], &pronto, 1);
            ::raise(SIGKILL);  // in the middle of a transaction, the indexes not built
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(pipa[1]);
    char letto = 0;
    EXPECT_EQ(::read(pipa[0], &letto, 1), 1);
    ::close(pipa[0]);
    int esito = 0;
    ASSERT_EQ(::waitpid(figlio, &esito, 0), figlio);
    ASSERT_TRUE(WIFSIGNALED(esito));
    EXPECT_TRUE(QFile::exists(lavoro));
    EXPECT_FALSE(QFile::exists(lavoro + QStringLiteral("-journal")));  // the journal was in memory
    EXPECT_EQ(testutil::readFile(bersaglio), prima);

    main().Show();
    EXPECT_FALSE(QFile::exists(lavoro));
    EXPECT_EQ(testutil::readFile(bersaglio), prima);
    EXPECT_EQ(stato(bersaglio), std::make_pair(QStringLiteral("ok"), 1));
}

// A new archive made over an archive whose journal the user cannot play back, with a settings store
// that cannot be written, killed after the journal went beside the name aside and before the rename:
// the archive and its name aside are two names of one file, and no note tells the start. Whichever name
// the user then opens in the program, the journal is played back into its own archive only: the name
// aside goes, the archive is whole with its cards and takes new ones. Through a link ("X.mdb" naming
// "reale/R.mdb"), the swap works beside the file the link names, and so does the open of the link:
// the user's new card goes into the archive made whole.
void Sostituzione::sostituzioneNonAnnotata(bool collegamento)
{
    QString x = conGiornaleCaldo();
    const QString nome = x;  // the name the user gives the program
    if (collegamento) {
        ASSERT_TRUE(QDir(programma.path()).mkdir(QStringLiteral("reale")));
        const QString reale = file(QStringLiteral("reale/R.mdb"));
        ASSERT_TRUE(QFile::rename(x, reale));
        ASSERT_TRUE(QFile::rename(x + QStringLiteral("-journal"), reale + QStringLiteral("-journal")));
        ASSERT_TRUE(QFile::link(reale, nome));
        x = reale;
    }
    const QString cartella = QFileInfo(x).absolutePath();
    const QString via = cartella + (collegamento ? QStringLiteral("/R (vecchio).mdb") : QStringLiteral("/X (vecchio).mdb"));
    scrivi(QStringLiteral("cartella"), "un file, non una cartella");
    vb::setSettingsFile(file(QStringLiteral("cartella/settings.ini")));
    for (const QString &d : {programma.path(), cartella})
        ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0777), 0);
    for (const QString &f : {x, x + QStringLiteral("-journal")}) {
        ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0444), 0);
    }
    const QString modello = file(QStringLiteral("model.mdp"));
    ASSERT_EQ(::chmod(QFile::encodeName(modello).constData(), 0644), 0);
    const pid_t figlio = ::fork();
    ASSERT_GE(figlio, 0);
    if (figlio == 0) {
        // A user who may not write the old archive: the engine cannot play its journal back.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(6);
        vb::SwapFile::setStepHookForTests([](int n) {
            if (n == 3)
                ::raise(SIGKILL);
        });
        try {
            vb::SwapFile nuovo(nome, vb::SwapFile::Noted);
            if (!QFile::copy(modello, nuovo.workPath()))
                ::_exit(2);
            nuovo.commit();
        } catch (...) {
        }
        ::_exit(3);
    }
    int esito = 0;
    ASSERT_EQ(::waitpid(figlio, &esito, 0), figlio);
    ASSERT_TRUE(WIFSIGNALED(esito)) << WEXITSTATUS(esito);
    ASSERT_TRUE(QFile::exists(via + QStringLiteral("-journal")));
    ASSERT_FALSE(QFile::exists(x + QStringLiteral("-journal")));

    main().Show();  // the start: no note, and the archive is no recent one
    vb::MsgBoxScript::reset();
    if (!collegamento) {
        apri(via);
        flush();
        EXPECT_FALSE(QFile::exists(via));
        EXPECT_FALSE(QFile::exists(via + QStringLiteral("-journal")));
    }
    apri(nome);
    flush();
    ASSERT_EQ(PercorsoDB, nome) << testutil::messaggiConTitolo().join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(via));
    EXPECT_EQ(QDir(cartella).entryList({u'*' + QFileInfo(x).completeBaseName() + u'*'}, QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(x).fileName()});
    Lista::unload();
    aggiungiRiga(nome, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("NUOVO")}});
    if (collegamento) {
        // The name aside is gone: nothing is left to play the old journal a second time.
        apri(via);
        flush();
        Lista::unload();
    }
    EXPECT_TRUE(vb::JournalsOf(x).isEmpty());
    EXPECT_EQ(stato(x), std::make_pair(QStringLiteral("ok"), 51));
    EXPECT_EQ(indici(x), indici(file(QStringLiteral("model.mdp"))));
    EXPECT_TRUE(QFileInfo(nome).isSymLink() == collegamento);
}

TEST_F(Sostituzione, AReplacementTheSettingsStoreCannotRecordLeavesOneWholeArchive)
{
    sostituzioneNonAnnotata(false);
}

TEST_F(Sostituzione, AReplacementThroughALinkIsPutRightBesideTheFileTheLinkNames)
{
    sostituzioneNonAnnotata(true);
}

// A second name the user gave the archive under the name a swap keeps aside ("X (vecchio).mdb"), with a
// journal beside it: a save through it that was killed, another program writing through it now, or the
// journal of a save killed there before the user went on working in the archive (5 cards added since).
// A swap of the archive, killed, left its work file too. Whether the user opens that name or the archive
// in the program, or starts it with the archive recent, the second name and its journal stay as they
// are, and only the work file goes: opened by that name, the archive takes its journal back through it;
// the other program's commit goes through; the archive opened by its own name keeps the cards added
// since, whole.
TEST_F(Sostituzione, AUsersSecondNameWithAJournalStaysWhicheverNameIsOpened)
{
    enum Giornale { Interrotto, InCorso, Vecchio };
    enum Via { ApreIlSecondoNome, ApreLArchivio, Avvio };
    struct Caso {
        Giornale giornale;
        Via via;
    };
    // The stale journal is the user's own: opened by the user's name, the engine plays it there.
    const Caso casi[] = {{Interrotto, ApreIlSecondoNome}, {Interrotto, ApreLArchivio}, {Interrotto, Avvio},
                         {InCorso, ApreIlSecondoNome},    {InCorso, ApreLArchivio},    {InCorso, Avvio},
                         {Vecchio, ApreLArchivio},        {Vecchio, Avvio}};
    const QString x = file(QStringLiteral("X.mdb"));
    const QString secondo = file(QStringLiteral("X (vecchio).mdb"));
    const QString lavoro = vb::SwapFile::workPathFor(x);
    // The cards the other program's write reached.
    const auto milano = [](const QString &f) {
        db::Database d = db::openDatabase(f, true);
        db::Recordset n = d.openRecordset(QStringLiteral("select count(*) from schedap where citta = 'MILANO'"),
                                          db::RecordsetType::Snapshot);
        const int schede = n.value(0).toInt();
        n.close();
        d.close();
        return schede;
    };
    const auto inode = [](const QString &f) {
        struct stat st {};
        return ::lstat(QFile::encodeName(f).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(QStringLiteral("journal %1, way %2").arg(c.giornale).arg(c.via).toStdString());
        for (const QString &f : QDir(programma.path()).entryList({QStringLiteral("X.mdb*"), QStringLiteral("X (vecchio).mdb*"), QStringLiteral(".X.mdb.nuovo*")},
                                                                      QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::remove(file(f)));
        copiaModello(QStringLiteral("X.mdb"));
        for (int i = 0; i < 50; ++i)
            aggiungiRiga(x, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("VECCHIO %1").arg(i)}});
        ASSERT_EQ(::link(QFile::encodeName(x).constData(), QFile::encodeName(secondo).constData()), 0);
        std::optional<testutil::AltroProcesso> altro;
        if (c.giornale == Interrotto) {
            ASSERT_NO_FATAL_FAILURE(lasciaGiornaleCaldo(secondo));
        } else if (c.giornale == InCorso) {
            altro.emplace(secondo, "UPDATE schedap SET citta = 'MILANO'");
            ASSERT_TRUE(altro->tiene());
        } else {
            ASSERT_NO_FATAL_FAILURE(testutil::lasciaGiornaleNonScritto(secondo));
            for (int i = 0; i < 5; ++i)
                aggiungiRiga(x, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("NUOVO %1").arg(i)}});
        }
        ASSERT_TRUE(QFile::exists(secondo + QStringLiteral("-journal")));
        // Then a swap of the archive killed while it built the new one.
        const pid_t figlio = ::fork();
        ASSERT_GE(figlio, 0);
        if (figlio == 0) {
            try {
                vb::SwapFile nuovo(x);
                nuovo.createWork();
                ::raise(SIGKILL);
            } catch (...) {
            }
            ::_exit(3);
        }
        int esito = 0;
        ASSERT_EQ(::waitpid(figlio, &esito, 0), figlio);
        ASSERT_TRUE(WIFSIGNALED(esito));
        ASSERT_TRUE(QFile::exists(lavoro));

        const QByteArray giornale = leggi(QStringLiteral("X (vecchio).mdb-journal"));
        const ino_t archivio = inode(x);

        vb::WriteAnsiOrUtf8Lines(file(QStringLiteral("recent.ini")), c.via == Avvio ? QStringList{x} : QStringList());
        vb::MsgBoxScript::reset();
        main().Show();
        if (c.via != Avvio) {
            const QString aperto = c.via == ApreIlSecondoNome ? secondo : x;
            apri(aperto);
            flush();
            // The archive half written by the killed save has no journal under its own name.
            if (!(c.giornale == Interrotto && c.via == ApreLArchivio))
                EXPECT_EQ(PercorsoDB, aperto) << testutil::messaggiConTitolo().join(u'\n').toStdString();
            Lista::unload();
        }
        EXPECT_FALSE(QFile::exists(lavoro));
        EXPECT_EQ(inode(secondo), archivio);
        if (c.giornale != InCorso && !(c.giornale == Interrotto && c.via == ApreIlSecondoNome))
            EXPECT_EQ(leggi(QStringLiteral("X (vecchio).mdb-journal")), giornale);
        EXPECT_TRUE(vb::JournalsOf(x).isEmpty());
        EXPECT_TRUE(chiudiMain());

        switch (c.giornale) {
        case Interrotto:
            EXPECT_EQ(stato(secondo), std::make_pair(QStringLiteral("ok"), 50));
            EXPECT_EQ(stato(x), std::make_pair(QStringLiteral("ok"), 50));
            break;
        case InCorso:
            EXPECT_TRUE(altro->fine('C'));
            EXPECT_EQ(stato(x), std::make_pair(QStringLiteral("ok"), 50));
            EXPECT_EQ(milano(x), 50);
            break;
        case Vecchio:
            EXPECT_EQ(stato(x), std::make_pair(QStringLiteral("ok"), 55));
            EXPECT_EQ(leggi(QStringLiteral("X (vecchio).mdb-journal")), giornale);
            break;
        }
        EXPECT_EQ(inode(secondo), archivio);
    }
}

TEST_F(Sostituzione, ARecentArchiveOfTheOldEngineLeavesTheShownArchiveCurrent)
{
    main().Show();
    const QString buono = copiaModello(QStringLiteral("buono.mdb"));
    aggiungiRiga(buono, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("ROSSI")}});
    apri(buono);
    ASSERT_EQ(PercorsoDB, buono);
    QByteArray jet(4096, '\0');
    jet.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
    scrivi(QStringLiteral("vecchio.mdb"), jet);

    vb::MsgBoxScript::reset();
    main().xAPRIFILE(file(QStringLiteral("vecchio.mdb")));
    flush();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("Microsoft Jet/Access")));
    EXPECT_EQ(PercorsoDB, buono);
    ASSERT_TRUE(Lista::isLoaded());
    EXPECT_EQ(Lista::existing()->Data1->databaseName(), buono);

    // "Aggiungi da altro Archivio" then adds into the archive shown.
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    aggiungiRiga(altro, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("BIANCHI")}});
    vb::MsgBoxScript::reset();
    vb::ModalScript::push([](QWidget &w) {
        auto *f = qobject_cast<LogFR *>(&w);
        ASSERT_NE(f, nullptr);
        f->Command1->click();
    });
    vb::ModalScript::push([](QWidget &w) {
        if (auto *d = qobject_cast<Doppi *>(&w))
            d->Command1->click();
    });
    vb::FileDialogScript::push(altro);
    main().m_t14->trigger();
    EXPECT_EQ(conta(buono, QStringLiteral("schedap")), 2);
    EXPECT_EQ(PercorsoDB, buono);
}
