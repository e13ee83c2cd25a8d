// The archive commands of the main window, driven through its menu offscreen with the file dialogs,
// message boxes and modal windows answered by the test: open (probes, upgrade), new, recent, add, the
// export of the listed cards, the text dump and its reading back.
#include "tests/shell/fixture.h"
#include "platform/db/native.h"

#include <QPointer>

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <unistd.h>

#include "exchange/LogFR.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/forms/filedialog.h"
#include "tests/common/altro_processo.h"
#include "tests/common/apertura_in_lettura.h"
#include "shell/Progresso.h"

using namespace Globali;

namespace {

using testutil::aggiungiRiga;
using testutil::conta;
using testutil::riga;
using testutil::righe;

const QString kInUso = QStringLiteral("Stai usando ora il file: ");
const QString kNonCompatibile = QStringLiteral("File non Compatibile!");

// What the import window showed when it came up.
struct VistaLogFR {
    QString caption;
    QString comando;  // Command1's caption
    QString schede;   // Label2(0)
};

struct Archivi : ShellFixture {
    QList<VistaLogFR> viste;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ShellFixture::SetUp());
        for (const char *f : {"model.mdp", "lingua/italiano.mdb"})
            ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QString::fromLatin1(f)));
        PercorsoDB.clear();
        FileImporta.clear();
        RicaricaLista = false;
        FiltroCons.clear();
        FiltroRisorse.clear();
        importa_testo_riepilogo.clear();
        Main::instance().Show();
    }

    void TearDown() override
    {
        LogFR::unload();
        Progresso::unload();
        Lista::unload();
        ShellFixture::TearDown();
        PercorsoDB.clear();
        FileImporta.clear();
        FiltroCons.clear();
        FiltroRisorse.clear();
    }

    static Main &main() { return Main::instance(); }

    // A database with one table of the given fields (all text), no archive of the program.
    QString altroDatabase(const QString &nome, const QString &tabella, const QStringList &campi) const
    {
        db::Database d = db::createDatabase(file(nome));
        db::TableDef t(tabella);
        t.appendField(testutil::contatore());
        for (const QString &c : campi)
            t.appendField(db::createField(c, db::dbText, 50));
        d.appendTableDef(t);
        d.close();
        return file(nome);
    }

    // An archive as the old program made it before the duplicate mark: the model's schedap without
    // `doppio`, with two cards.
    QString archivioSenzaDoppio(const QString &nome) const
    {
        db::Database modello = db::openDatabase(file(QStringLiteral("model.mdp")), true);
        const db::TableDef m = modello.tableDef(QStringLiteral("schedap"));
        db::TableDef t(QStringLiteral("schedap"));
        for (int i = 0; i < m.fieldCount(); ++i)
            if (m.field(i).name != QLatin1String("doppio"))
                t.appendField(m.field(i));
        modello.close();
        db::Database d = db::createDatabase(file(nome));
        d.appendTableDef(t);
        d.close();
        for (const char *cognome : {"Rossi", "Bianchi"})
            aggiungiRiga(file(nome), QStringLiteral("schedap"), {{QStringLiteral("cognome"), QString::fromLatin1(cognome)}});
        return file(nome);
    }

    // Opens the archive through "Apri/Converti Archivio".
    void apri(const QString &percorso)
    {
        vb::FileDialogScript::push(percorso);
        main().m_t11->trigger();
    }

    // Answers the next import window: notes what it shows, then presses its start button or "Annulla".
    void rispondiLogFR(bool avvia = false)
    {
        vb::ModalScript::push([this, avvia](QWidget &w) {
            auto *f = qobject_cast<LogFR *>(&w);
            ASSERT_NE(f, nullptr);
            viste << VistaLogFR{f->Caption(), f->Command1->text(), f->Label2[0].text()};
            (avvia ? f->Command1 : f->Command2)->click();
        });
    }

    static QStringList messaggi() { return testutil::messaggiConTitolo(); }

    // The archive is the one the list shows, and the archive commands are enabled.
    static void mostrato(const QString &percorso, int schede)
    {
        EXPECT_EQ(PercorsoDB, percorso);
        Lista *lista = Lista::existing();
        ASSERT_NE(lista, nullptr);
        EXPECT_TRUE(lista->isVisible());
        EXPECT_EQ(lista->Data1->databaseName(), percorso);
        EXPECT_EQ(lista->Data1->recordset().recordCount(), schede);
        Main &m = main();
        for (QAction *a : {m.m_t14, m.m_ric_dopp, m.m_gen_foglio, m.m_diagno, m.m_EXCSV, m.m_exp_FL})
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        ASSERT_GT(m.List1->count(), 0);
        EXPECT_EQ(m.List1->item(0)->text(), percorso);
    }
};

}  // namespace

TEST_F(Archivi, OpenUpgradesAnArchiveWithoutTheMarkFieldAndNewShowsACopyOfTheModel)
{
    const QString vecchio = archivioSenzaDoppio(QStringLiteral("vecchio.mdb"));
    apri(vecchio);
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
    mostrato(vecchio, 2);
    {
        db::Database d = db::openDatabase(vecchio, true);
        const db::TableDef t = d.tableDef(QStringLiteral("schedap"));
        EXPECT_EQ(t.field(t.fieldCount() - 1).name, QStringLiteral("doppio"));
        d.close();
    }

    // "Nuovo Archivio": a name typed without an extension gets ".mdb".
    const QString nuovo = file(QStringLiteral("nuovo.mdb"));
    vb::FileDialogScript::push(file(QStringLiteral("nuovo")));
    main().m_t12->trigger();
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
    mostrato(nuovo, 0);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("nuovo"))));
    EXPECT_EQ(leggi(QStringLiteral("nuovo.mdb")), leggi(QStringLiteral("model.mdp")));
    const vb::FileDialogRecord d = vb::FileDialogScript::log().last();
    EXPECT_TRUE(d.save);
    EXPECT_EQ(d.filter, QStringLiteral("File Schede|*.mdb"));
    EXPECT_TRUE(d.flags & vb::cdlOFNOverwritePrompt);

    // Without the model the new command says why and changes nothing.
    QFile::remove(file(QStringLiteral("model.mdp")));
    vb::FileDialogScript::push(file(QStringLiteral("altro.mdb")));
    main().m_t12->trigger();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.endsWith(file(QStringLiteral("model.mdp"))));
    EXPECT_EQ(PercorsoDB, nuovo);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("altro.mdb"))));
}

TEST_F(Archivi, FileDialogsStartInTheArchivesFolderOrTheLastFolderUsed)
{
    const auto partenza = [] { return vb::FileDialogScript::log().last().initDir; };
    // Nothing open and nothing chosen yet: the user's home folder, not the program folder.
    vb::FileDialogScript::pushCancel();
    main().m_t11->trigger();
    EXPECT_EQ(partenza(), QDir::homePath());

    // A folder used once is where the next dialog starts, also when its file was refused.
    QDir(dir.path()).mkpath(QStringLiteral("altrove"));
    scrivi(QStringLiteral("altrove/nota.mdb"), "non un archivio");
    apri(file(QStringLiteral("altrove/nota.mdb")));
    EXPECT_EQ(messaggi().size(), 1);
    EXPECT_TRUE(PercorsoDB.isEmpty());
    vb::FileDialogScript::pushCancel();
    main().m_t12->trigger();
    EXPECT_EQ(partenza(), file(QStringLiteral("altrove")));

    // With an archive open, its folder: for the main window's commands and the other windows alike.
    QDir(dir.path()).mkpath(QStringLiteral("dati"));
    const QString arch = copiaModello(QStringLiteral("dati/arch.mdb"));
    apri(arch);
    mostrato(arch, 0);
    for (QAction *voce : {main().m_EXCSV, main().m_exp_FL, main().m_t14, main().m_t11}) {
        SCOPED_TRACE(voce->objectName().toStdString());
        vb::FileDialogScript::pushCancel();
        voce->trigger();
        EXPECT_EQ(partenza(), file(QStringLiteral("dati")));
    }
}

TEST_F(Archivi, OpenAndAddReportFilesTheyCannotUse)
{
    scrivi(QStringLiteral("testo.mdb"), "non sono un database\r\n");
    QString descrizione;
    try {
        db::openDatabase(file(QStringLiteral("testo.mdb")));
    } catch (const VbError &e) {
        descrizione = e.description();
    }
    ASSERT_FALSE(descrizione.isEmpty());
    const QString estraneo = altroDatabase(QStringLiteral("estraneo.mdb"), QStringLiteral("clienti"), {QStringLiteral("nome")});
    // An archive of the old program: the Jet file header, then pages this program cannot read.
    QByteArray jet(4096, '\0');
    jet.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
    scrivi(QStringLiteral("vecchio.mdb"), jet);
    const QString suJet = QStringLiteral("'") + file(QStringLiteral("vecchio.mdb"))
                          + QStringLiteral("' è un archivio del vecchio programma (Microsoft Jet/Access)");

    struct Caso {
        const char *nome;
        bool aggiungi;  // "Aggiungi da altro Archivio" with an archive shown, else "Apri/Converti Archivio"
        QString file;
        QString messaggio;
    };
    const Caso casi[] = {
        {"open, not a database", false, file(QStringLiteral("testo.mdb")), descrizione + " | Selvaro"},
        {"open, no known table", false, estraneo, kNonCompatibile + " | ATTENZIONE"},
        {"add, not a database", true, file(QStringLiteral("testo.mdb")), descrizione + " | Selvaro"},
        {"add, no known table", true, estraneo, kNonCompatibile + " | ATTENZIONE"},
        {"open, an old program's archive", false, file(QStringLiteral("vecchio.mdb")), suJet},
        {"add, an old program's archive", true, file(QStringLiteral("vecchio.mdb")), suJet},
    };
    const QString aperto = copiaModello(QStringLiteral("aperto.mdb"));
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Lista::unload();
        PercorsoDB.clear();
        if (c.aggiungi)
            apri(aperto);
        vb::MsgBoxScript::reset();
        vb::ModalScript::reset();

        vb::FileDialogScript::push(c.file);
        (c.aggiungi ? main().m_t14 : main().m_t11)->trigger();
        if (c.messaggio == suJet) {
            ASSERT_EQ(messaggi().size(), 1);
            EXPECT_TRUE(messaggi()[0].startsWith(suJet)) << messaggi()[0].toStdString();
            EXPECT_TRUE(messaggi()[0].contains(QStringLiteral("\"Esporta in CSV...\"")));
        } else {
            EXPECT_EQ(messaggi(), QStringList{c.messaggio});
        }
        EXPECT_TRUE(vb::ModalScript::log().isEmpty());
        EXPECT_EQ(FileImporta, QString());
        EXPECT_EQ(main().Data1->databaseName(), QString());
        if (c.aggiungi) {
            mostrato(aperto, 0);
        } else {
            EXPECT_EQ(PercorsoDB, QString());
            EXPECT_FALSE(Lista::isLoaded());
        }
    }
}

TEST_F(Archivi, RecentPickOfTheShownArchiveUnderAnotherSpellingDoesNothing)
{
    QDir(programma.path()).mkpath(QStringLiteral("dati/sub"));
    const QString arch = copiaModello(QStringLiteral("dati/Arch.mdb"));
    ASSERT_TRUE(QFile::link(file(QStringLiteral("dati")), file(QStringLiteral("collegamento"))));
    apri(arch);
    QPointer<Lista> lista = Lista::existing();
    ASSERT_FALSE(lista.isNull());

    for (const QString &altro : {file(QStringLiteral("dati/ARCH.MDB")), file(QStringLiteral("collegamento/Arch.mdb")),
                                 file(QStringLiteral("dati/sub/../Arch.mdb"))}) {
        SCOPED_TRACE(altro.toStdString());
        main().xAPRIFILE(altro);
        flush();
        EXPECT_EQ(Lista::existing(), lista.data());
        EXPECT_EQ(PercorsoDB, arch);
    }
    EXPECT_TRUE(messaggi().isEmpty());

    const QString secondo = copiaModello(QStringLiteral("dati/secondo.mdb"));
    main().xAPRIFILE(secondo);
    flush();
    EXPECT_TRUE(lista.isNull());
    mostrato(secondo, 0);
}

TEST_F(Archivi, AddRefusesTheOpenArchiveUnderAnotherSpelling)
{
    QDir(programma.path()).mkpath(QStringLiteral("dati/sub"));
    const QString arch = copiaModello(QStringLiteral("dati/Arch.mdb"));
    aggiungiRiga(arch, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Rossi")}});
    ASSERT_TRUE(QFile::link(arch, file(QStringLiteral("link.mdb"))));
    apri(arch);

    for (const QString &altro : {file(QStringLiteral("dati/arch.MDB")), file(QStringLiteral("link.mdb")),
                                 file(QStringLiteral("dati/sub/../Arch.mdb")), arch}) {
        SCOPED_TRACE(altro.toStdString());
        vb::MsgBoxScript::reset();
        vb::FileDialogScript::push(altro);
        main().m_t14->trigger();
        EXPECT_EQ(messaggi(), QStringList{kInUso + altro + " | ATTENZIONE"});
        EXPECT_TRUE(vb::ModalScript::log().isEmpty());
        EXPECT_EQ(conta(arch, QStringLiteral("schedap")), 1);
    }
    mostrato(arch, 1);

    // Another archive goes to the import window in its add mode.
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    rispondiLogFR();
    vb::FileDialogScript::push(altro);
    main().m_t14->trigger();
    ASSERT_EQ(viste.size(), 1);
    EXPECT_EQ(viste[0].caption, QStringLiteral("File Nuve..."));
    EXPECT_EQ(viste[0].comando, QStringLiteral("Aggiungi>>>"));
    EXPECT_EQ(FileImporta, altro);
}

TEST_F(Archivi, ExportWritesTheListedCardsInListOrderAndTheRegisterRowsOfTheFilter)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    const auto scheda = [&](const char *cognome, const char *consiglio, int tipo) {
        aggiungiRiga(arch, QStringLiteral("schedap"),
                     {{QStringLiteral("cognome"), QString::fromLatin1(cognome)},
                      {QStringLiteral("consiglio"), QString::fromLatin1(consiglio)},
                      {QStringLiteral("tipo"), tipo},
                      {QStringLiteral("datan"), QDate(1970 + tipo, 2, 3)},
                      {QStringLiteral("osservazioni"), QStringLiteral("riga 1\r\nriga 2")}});
    };
    scheda("Bianchi", "ROMA", 1);
    scheda("Rossi", "MILANO", 2);
    scheda("Verdi", "ROMA", 2);
    scheda("Azzurri", "ROMA", 1);
    const QString roma = QStringLiteral("ROMA"), milano = QStringLiteral("MILANO");
    for (const QString &c : {roma, roma, milano})
        aggiungiRiga(arch, QStringLiteral("locali"), {{QStringLiteral("consiglio"), c}, {QStringLiteral("responsabile"), c + "!"}});
    for (const QString &c : {roma, milano}) {
        aggiungiRiga(arch, QStringLiteral("materiali"), {{QStringLiteral("consiglio"), c}, {QStringLiteral("libri"), 7}});
        aggiungiRiga(arch, QStringLiteral("pubblicazioni"), {{QStringLiteral("consiglio"), c}, {QStringLiteral("tiratura"), 2.5}});
    }
    aggiungiRiga(arch, QStringLiteral("testa"), {{QStringLiteral("consiglio"), roma}});
    apri(arch);

    // The list filtered on its council box, then sorted; no register opened (FiltroRisorse empty): the
    // export carries the list's filter over to the registers itself. A premises row without a council
    // is purged on the way.
    aggiungiRiga(arch, QStringLiteral("locali"), {{QStringLiteral("consiglio"), QString()}});
    Lista &lista = *Lista::existing();
    lista.TEXT17->setCurrentIndex(lista.TEXT17->findText(roma));
    ASSERT_FALSE(FiltroCons.isEmpty());
    lista.Data1->setRecordSource(QStringLiteral("select * from schedap where consiglio = \"ROMA\" order by cognome desc"));
    lista.Data1->refresh();
    ASSERT_TRUE(FiltroRisorse.isEmpty());

    // Typed without an extension: the archive gets ".mdb", so that "Apri/Converti Archivio" offers it.
    const QString esportato = file(QStringLiteral("esportato.mdb"));
    vb::FileDialogScript::push(file(QStringLiteral("esportato")));
    main().m_exp_FL->trigger();
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("esportato"))));
    EXPECT_EQ(messaggi(), QStringList{esportato + " >>> File Esportato con Successo! | Selvaro"});
    EXPECT_EQ(vb::FileDialogScript::log().last().title, QStringLiteral("Esporta Con Filtro"));

    // New ids in the list's order; every field from position 1 as in the open archive.
    QList<QVariantList> attese = righe(arch, QStringLiteral("select * from schedap where consiglio = \"ROMA\" order by cognome desc"));
    EXPECT_EQ(righe(esportato, QStringLiteral("select * from schedap order by id")), attese);
    {
        db::Database d = db::openDatabase(esportato, true);
        db::Recordset rs = d.openRecordset(QStringLiteral("select id, cognome from schedap order by id"));
        QStringList ordine;
        for (int atteso = 1; !rs.eof(); rs.moveNext(), ++atteso) {
            EXPECT_EQ(rs.value(0).toInt(), atteso);
            ordine << rs.value(1).toString();
        }
        EXPECT_EQ(ordine, (QStringList{"Verdi", "Bianchi", "Azzurri"}));
        d.close();
    }
    for (const char *t : {"locali", "materiali", "pubblicazioni"}) {
        SCOPED_TRACE(t);
        const QString tabella = QString::fromLatin1(t);
        const QList<QVariantList> filtrate = righe(arch, "select * from " + tabella + " where consiglio = \"ROMA\" order by id");
        EXPECT_FALSE(filtrate.isEmpty());
        EXPECT_EQ(righe(esportato, "select * from " + tabella + " order by id"), filtrate);
    }
    EXPECT_EQ(conta(esportato, QStringLiteral("testa")), 0);
    EXPECT_EQ(conta(esportato, QStringLiteral("liste")), 0);
    EXPECT_EQ(conta(arch, QStringLiteral("schedap")), 4);  // the open archive as it was
    EXPECT_EQ(conta(arch, QStringLiteral("locali")), 3);   // less the row without a council
    EXPECT_EQ(lista.Data1->recordset().recordCount(), 3);

    // A value the new archive cannot take: the row goes without it, and the message says so.
    {
        // written past the layer's checks, as another program could have
        db::Database d = db::openDatabase(arch);
        const QByteArray sql = "update locali set responsabile = '" + QByteArray(60, 'x') + "' where id = 1";
        ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        d.close();
    }
    vb::MsgBoxScript::reset();
    const QString secondo = file(QStringLiteral("secondo.mdb"));
    vb::FileDialogScript::push(secondo);
    main().m_exp_FL->trigger();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const vb::MsgBoxRecord m = vb::MsgBoxScript::log()[0];
    EXPECT_TRUE(m.prompt.startsWith(secondo + " >>> Esportazione incompleta:")) << m.prompt.toStdString();
    EXPECT_TRUE(m.prompt.contains(QStringLiteral("valori non copiati: 1"))) << m.prompt.toStdString();
    EXPECT_FALSE(m.prompt.contains(QStringLiteral("File Esportato con Successo!")));
    EXPECT_EQ(m.title, QStringLiteral("ATTENZIONE"));
    EXPECT_EQ(conta(secondo, QStringLiteral("locali")), 2);
}

// Beside another copy writing into the archive (its write lock held all along), the export reads the
// cards and the registers it opens and closes, which have no row without a council: it waits for nothing.
TEST_F(Archivi, ExportBesideAnotherCopyWritingWaitsForNothingItOnlyReads)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    aggiungiRiga(arch, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Rossi")}});
    aggiungiRiga(arch, QStringLiteral("locali"), {{QStringLiteral("consiglio"), QStringLiteral("1-ROMA")}});
    apri(arch);
    mostrato(arch, 1);
    testutil::AltroProcesso altro(arch, "UPDATE schedap SET citta = citta");
    ASSERT_TRUE(altro.tiene());
    int attese = 0;
    db::setBusyWait([&](int) {
        ++attese;
        return false;  // a wait ends at once, as the time-out would
    });
    vb::MsgBoxScript::reset();
    const QString esportato = file(QStringLiteral("esportato.mdb"));
    vb::FileDialogScript::push(esportato);
    main().m_exp_FL->trigger();
    db::setBusyWait({});
    EXPECT_EQ(attese, 0);
    EXPECT_EQ(messaggi(), QStringList{esportato + " >>> File Esportato con Successo! | Selvaro"});
    EXPECT_EQ(conta(esportato, QStringLiteral("locali")), 1);
    EXPECT_TRUE(altro.fine('C'));
}

// The export copies a card as it is stored when that is how its fields take it, and any other card
// field by field: a value stored otherwise by another program comes out as the field takes it, and a
// card with a value no field takes is counted, as before.
TEST_F(Archivi, ExportTakesEveryStoredValueAsItsFieldTakesIt)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    for (const char *cognome : {"Bianchi", "Rossi", "Verdi", "Neri", "Gialli"})
        aggiungiRiga(arch, QStringLiteral("schedap"),
                     {{QStringLiteral("cognome"), QString::fromLatin1(cognome)}, {QStringLiteral("datan"), QDate(1970, 2, 3)},
                      {QStringLiteral("paese"), 7}, {QStringLiteral("doppio"), true}});
    {
        // written past the layer's checks, as another program could have
        db::Database d = db::openDatabase(arch);
        for (const char *sql : {"update schedap set doppio = 1 where cognome = 'Rossi'",
                                "update schedap set datan = '03/02/1970' where cognome = 'Verdi'",
                                "update schedap set paese = 3000000000 where cognome = 'Neri'",
                                "update schedap set datan = '1970-02-03 00:00:00' where cognome = 'Gialli'"})
            ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        d.close();
    }
    apri(arch);
    vb::MsgBoxScript::reset();
    const QString esportato = file(QStringLiteral("esportato.mdb"));
    vb::FileDialogScript::push(esportato);
    main().m_exp_FL->trigger();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const QString m = vb::MsgBoxScript::log()[0].prompt;
    EXPECT_TRUE(m.startsWith(esportato + " >>> Esportazione incompleta:")) << m.toStdString();
    EXPECT_TRUE(m.contains(QStringLiteral("schede non copiate: 1"))) << m.toStdString();

    // As stored in the new archive.
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(esportato).constData(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "select cognome, doppio, typeof(doppio), datan, paese from schedap order by id", -1, &st, nullptr),
              SQLITE_OK);
    QStringList lette;
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList r;
        for (int i = 0; i < 5; ++i)
            r << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
        lette << r.join(QLatin1Char(' '));
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    EXPECT_EQ(lette, (QStringList{"Bianchi -1 integer 1970-02-03 7", "Rossi -1 integer 1970-02-03 7",
                                  "Verdi -1 integer 1970-02-03 7", "Gialli -1 integer 1970-02-03 7"}));
}

namespace {

// Every row of every table of an archive, and the table counters, each value with the form SQLite
// stores it in, as read past the layer.
QStringList contenuto(const QString &archivio)
{
    QStringList out;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(archivio).constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return {QStringLiteral("not opened")};
    }
    for (const char *t : {"schedap", "locali", "materiali", "pubblicazioni", "testa", "liste", "sqlite_sequence"}) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(h, (QByteArray("SELECT * FROM ") + t + " ORDER BY rowid").constData(), -1, &s, nullptr)
            != SQLITE_OK) {
            out << QString::fromLatin1(t) + QStringLiteral(": not read");
            continue;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            QString riga = QString::fromLatin1(t);
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const int tipo = sqlite3_column_type(s, i);
                riga += QStringLiteral(" | %1:").arg(tipo);
                if (tipo != SQLITE_NULL)
                    riga += QString::fromLatin1(QByteArray(static_cast<const char *>(sqlite3_column_blob(s, i)),
                                                           sqlite3_column_bytes(s, i)).toHex());
            }
            out << riga;
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return out;
}

}  // namespace

// Cards whose keys the list gives rising go over in runs of one statement each; a run stops at a card
// stored otherwise than the program writes it (a text too long for its field, a fraction in a whole
// number field, a day that does not exist, bytes that are no UTF-8, a number out of its field's range),
// at a card deleted since the list was read, and at a card a rule of the new archive refuses, and that
// card goes one by one as before, the cards after it in runs again. Whatever the list (in key order,
// filtered with gaps, in another order), the new archive is the one the copy card by card makes: every
// value in the same storage, the same keys and counters, and the same message.
TEST_F(Archivi, ExportInRunsMakesTheArchiveTheCopyCardByCardMakes)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    {
        // written past the layer's checks, as another program could have
        db::Database d = db::openDatabase(arch);
        for (const char *sql :
             {"WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 60) "
              "INSERT INTO schedap (tipo, cognome, nome, sesso, datan, annon, paese, consiglio, osservazioni, doppio, livello) "
              "SELECT 1 + k % 2, printf('C%02d', k), 'Nome', 'M', '1970-02-03', 1970, 7, "
              "CASE WHEN k % 3 = 0 THEN 'MILANO' ELSE 'ROMA' END, 'riga 1' || char(13, 10) || 'riga 2', -(k % 2), k % 5 FROM n",
              "UPDATE schedap SET cognome = replace(hex(zeroblob(51)), '00', 'x') WHERE id = 10",
              "UPDATE schedap SET tipo = 1.5 WHERE id = 12",
              "UPDATE schedap SET datan = '2023-02-30' WHERE id = 14",
              "UPDATE schedap SET nome = CAST(x'41C3' AS TEXT) WHERE id = 16",
              "UPDATE schedap SET annon = 3000000000 WHERE id = 18",
              "UPDATE schedap SET cognome = 'RIFIUTATO' WHERE id = 20",
              "UPDATE schedap SET cognome = 'RESPINTO' WHERE id = 22",
              "UPDATE schedap SET osservazioni = NULL, datan = NULL WHERE id BETWEEN 40 AND 45"})
            ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        d.close();
    }
    {
        // the new archive's own rules
        db::Database m = db::openDatabase(file(QStringLiteral("model.mdp")));
        ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(m),
                               "CREATE TRIGGER rifiuta BEFORE INSERT ON schedap WHEN new.cognome = 'RIFIUTATO' "
                               "BEGIN SELECT RAISE(FAIL, 'rifiutata'); END;"
                               "CREATE TRIGGER respinge BEFORE INSERT ON schedap WHEN new.cognome = 'RESPINTO' "
                               "BEGIN SELECT RAISE(ABORT, 'respinta'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        m.close();
    }
    apri(arch);
    Lista &lista = *Lista::existing();
    struct Caso {
        const char *lista;
        const char *sorgente;
        int cancellata;  // deleted by another copy after the list read its keys
    };
    const Caso casi[] = {
        {"in key order", "select * from schedap", 30},
        {"filtered, with gaps", "select * from schedap where consiglio = \"ROMA\" or id between 9 and 23", 31},
        {"in another order", "select * from schedap order by cognome desc", 32},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.lista);
        lista.Data1->setRecordSource(QString::fromLatin1(c.sorgente));
        lista.Data1->refresh();
        {
            db::Database d = db::openDatabase(arch);
            d.execute(QStringLiteral("delete * from schedap where id = %1").arg(c.cancellata));
            d.close();
        }
        QStringList fatto[2], detto[2];
        for (const bool aCorse : {true, false}) {
            db::setRowCopyRuns(aCorse);
            const QString esportato = file(QStringLiteral("esportato-%1-%2.mdb").arg(c.cancellata).arg(aCorse));
            vb::MsgBoxScript::reset();
            vb::FileDialogScript::push(esportato);
            main().m_exp_FL->trigger();
            db::setRowCopyRuns(true);
            fatto[aCorse] = contenuto(esportato);
            detto[aCorse] = messaggi().replaceInStrings(esportato, QStringLiteral("FILE"));
        }
        EXPECT_EQ(fatto[1], fatto[0]);
        EXPECT_EQ(detto[1], detto[0]);
        ASSERT_EQ(detto[1].size(), 1);
        // the cards no road copies: the number out of range, one refused by each rule, the deleted one
        EXPECT_TRUE(detto[1][0].contains(QStringLiteral("schede non copiate: 4"))) << detto[1][0].toStdString();
    }
    // In key order: every card but those four, in order, the cards after each stop among them.
    const QString esportato = file(QStringLiteral("esportato-30-1.mdb"));
    QStringList cognomi;
    for (const QVariantList &r : righe(esportato, QStringLiteral("select id, cognome from schedap order by id")))
        cognomi << r[0].toString();
    EXPECT_EQ(cognomi.size(), 56);
    for (const char *c : {"C11", "C13", "C15", "C17", "C19", "C21", "C23", "C31", "C60"})
        EXPECT_TRUE(cognomi.contains(QString::fromLatin1(c))) << c;
    for (const char *c : {"RIFIUTATO", "RESPINTO", "C18", "C30"})
        EXPECT_FALSE(cognomi.contains(QString::fromLatin1(c))) << c;
    EXPECT_EQ(conta(esportato, QStringLiteral("select * from schedap where id = 56")), 1);
}

// A disk that fills while the cards go over: the export stops, says why, and the file it was to
// replace stays as it was, with nothing left beside it.
TEST_F(Archivi, ExportOntoADiskThatFillsKeepsTheOldFile)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    {
        db::Database d = db::openDatabase(arch);
        ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d),
                               "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 600) "
                               "INSERT INTO schedap (cognome, osservazioni, doppio) "
                               "SELECT printf('C%03d', k), printf('%.1000c', '*'), 0 FROM n",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        d.close();
    }
    apri(arch);
    const QString cartella = file(QStringLiteral("disco"));
    const testutil::DiscoProva montato(cartella, testutil::DiscoProva::Piccolo);
    if (!montato.montato())
        GTEST_SKIP() << "no disk of its own can be mounted here";
    const QString vecchio = cartella + QStringLiteral("/Vecchio.mdb");
    ASSERT_TRUE(QFile::copy(file(QStringLiteral("model.mdp")), vecchio));
    const QByteArray prima = testutil::readFile(vecchio);
    const QStringList presenti = QDir(cartella).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    vb::MsgBoxScript::reset();
    vb::FileDialogScript::push(vecchio);
    main().m_exp_FL->trigger();
    const QStringList m = messaggi();
    ASSERT_EQ(m.size(), 1);
    EXPECT_TRUE(m[0].contains(QStringLiteral("spazio su disco insufficiente"), Qt::CaseInsensitive)) << m[0].toStdString();
    EXPECT_FALSE(m[0].contains(QStringLiteral("File Esportato con Successo!"))) << m[0].toStdString();
    EXPECT_EQ(testutil::readFile(vecchio), prima);
    EXPECT_EQ(QDir(cartella).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), presenti);
}

TEST_F(Archivi, ARefusedArchiveIsNeitherShownNorUsedThroughAnotherCommand)
{
    // A schedap of three fields: the mark field can be added only before the tenth place.
    const QString corto = altroDatabase(QStringLiteral("corto.mdb"), QStringLiteral("schedap"),
                                        {QStringLiteral("cognome"), QStringLiteral("consiglio")});
    const auto rifiutato = [&] {
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(vb::MsgBoxScript::log().at(0).prompt.contains(QStringLiteral("non si può aggiornare")));
        EXPECT_FALSE(Lista::isLoaded());
        for (int i = 0; i < main().List1->count(); ++i)
            EXPECT_NE(main().List1->item(i)->text(), corto);
    };

    // Refused as the first archive: none is current, the archive commands stay greyed.
    apri(corto);
    rifiutato();
    EXPECT_EQ(PercorsoDB, QString());
    EXPECT_FALSE(main().m_EXCSV->isEnabled());

    // Refused after a good archive: the good one stays current, and the commands still enabled work on it.
    const QString buono = copiaModello(QStringLiteral("buono.mdb"));
    aggiungiRiga(buono, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Rossi")}});
    apri(buono);
    mostrato(buono, 1);
    vb::MsgBoxScript::reset();
    apri(corto);
    rifiutato();
    EXPECT_EQ(PercorsoDB, buono);

    // "Esporta in CSV...", the name typed without an extension: the dump gets ".csv".
    vb::FileDialogScript::push(file(QStringLiteral("dump")));
    main().m_EXCSV->trigger();
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("dump"))));
    mostrato(buono, 1);
    EXPECT_TRUE(leggi(QStringLiteral("dump.csv")).contains("Rossi"));
    for (int i = 0; i < main().List1->count(); ++i)
        EXPECT_NE(main().List1->item(i)->text(), corto);
}

TEST_F(Archivi, OpeningWidensTheTextFieldsOfAnOlderArchiveToTheCardsBoxes)
{
    struct Caso {
        const char *nome;
        QString archivio;
    };
    const Caso casi[] = {
        {"with the mark field", copiaModello(QStringLiteral("stretto.mdb"))},
        {"without the mark field", archivioSenzaDoppio(QStringLiteral("stretto_vecchio.mdb"))},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        {
            // As an older model made them: telephone and fax of 30, the surname of 20.
            db::Database d = db::openDatabase(c.archivio);
            db::TableDef t = d.tableDef(QStringLiteral("schedap"));
            t.setSize(t.fieldIndex(QStringLiteral("tel")), 30);
            t.setSize(t.fieldIndex(QStringLiteral("fax")), 30);
            t.setSize(t.fieldIndex(QStringLiteral("cognome")), 20);
            d.close();
        }
        vb::MsgBoxScript::reset();
        apri(c.archivio);
        EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
        ASSERT_TRUE(Lista::isLoaded());

        db::Database d = db::openDatabase(c.archivio);
        const db::TableDef t = d.tableDef(QStringLiteral("schedap"));
        for (const CasellaScheda &k : caselle_scheda())
            EXPECT_GE(t.field(QString::fromLatin1(k.campo)).size, k.lunghezza) << k.campo;
        EXPECT_EQ(t.field(QStringLiteral("tel")).size, 40);
        EXPECT_EQ(t.field(QStringLiteral("cognome")).size, 40);
        EXPECT_EQ(t.field(QStringLiteral("email")).size, 100);  // a wider field keeps its size
        EXPECT_EQ(t.field(t.fieldCount() - 1).name, QStringLiteral("doppio"));
        db::Recordset rs = d.openRecordset(QStringLiteral("schedap"));
        rs.addNew();
        rs.setValue(QStringLiteral("tel"), QString(40, u'7'));
        EXPECT_NO_THROW(rs.update());
        d.close();
        Lista::unload();
    }
}

TEST_F(Archivi, CommandsNeverCopyTheModelOverTheOpenArchiveOrTheFileBeingConverted)
{
    QDir(programma.path()).mkpath(QStringLiteral("dati"));
    const QString arch = copiaModello(QStringLiteral("dati/Arch.mdb"));
    aggiungiRiga(arch, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Rossi")}});
    ASSERT_TRUE(QFile::link(arch, file(QStringLiteral("link.mdb"))));
    const QString padron = altroDatabase(QStringLiteral("padron.mdb"), QStringLiteral("padron"), {QStringLiteral("consejo")});
    aggiungiRiga(padron, QStringLiteral("padron"), {{QStringLiteral("consejo"), QStringLiteral("ROMA")}});

    // Through the import window of a conversion: the target answered inside it, then "Annulla".
    const auto converti = [&](const QString &bersaglio) {
        return [this, padron, bersaglio] {
            vb::ModalScript::push([this, bersaglio](QWidget &w) {
                auto *f = qobject_cast<LogFR *>(&w);
                ASSERT_NE(f, nullptr);
                vb::FileDialogScript::push(bersaglio);
                f->Command1->click();
                EXPECT_TRUE(f->isVisible());  // refused: the window stays open
                f->Command2->click();
            });
            vb::FileDialogScript::push(padron);
            main().m_t11->trigger();
        };
    };
    const auto menu = [&](QAction *voce, const QString &bersaglio) {
        return [voce, bersaglio] {
            vb::FileDialogScript::push(bersaglio);
            voce->trigger();
        };
    };
    struct Caso {
        const char *nome;
        QString bersaglio;
        std::function<void()> comando;
        QString intatto;
    };
    const QString maiuscolo = file(QStringLiteral("dati/ARCH.MDB"));
    const QString link = file(QStringLiteral("link.mdb"));
    const QString punti = file(QStringLiteral("dati/../dati/Arch.mdb"));
    apri(arch);
    const Caso casi[] = {
        {"new archive, other case", maiuscolo, menu(main().m_t12, maiuscolo), arch},
        {"export, through a link", link, menu(main().m_exp_FL, link), arch},
        {"export, dots in the path", punti, menu(main().m_exp_FL, punti), arch},
        {"text dump, other case", maiuscolo, menu(main().m_EXCSV, maiuscolo), arch},
        {"conversion, the open archive", maiuscolo, converti(maiuscolo), arch},
        {"conversion, the file converted", padron, converti(padron), padron},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        vb::MsgBoxScript::reset();
        const auto contenuto = [&] { return testutil::readFile(c.intatto); };
        const QByteArray prima = contenuto();
        ASSERT_FALSE(prima.isEmpty());

        c.comando();
        EXPECT_EQ(messaggi(), QStringList{kInUso + c.bersaglio + " | ATTENZIONE"});
        EXPECT_EQ(contenuto(), prima);
        EXPECT_EQ(PercorsoDB, arch);
        mostrato(arch, 1);
    }

    // Nor does any of them write into the model archive itself, whatever the spelling.
    const QString modello = file(QStringLiteral("model.mdp"));
    const QString modelloAltro = file(QStringLiteral("dati/../MODEL.MDP"));
    const QByteArray primaDelModello = testutil::readFile(modello);
    ASSERT_FALSE(primaDelModello.isEmpty());
    const Caso suModello[] = {
        {"new archive", modelloAltro, menu(main().m_t12, modelloAltro), modello},
        {"export", modello, menu(main().m_exp_FL, modello), modello},
        {"text dump", modello, menu(main().m_EXCSV, modello), modello},
        {"conversion", modelloAltro, converti(modelloAltro), modello},
    };
    for (const Caso &c : suModello) {
        SCOPED_TRACE(c.nome);
        vb::MsgBoxScript::reset();
        c.comando();
        const QStringList m = messaggi();
        ASSERT_EQ(m.size(), 1);
        // The same message from the main window's commands and from the import window.
        EXPECT_EQ(m.first(), QStringLiteral("Il file scelto è il modello degli archivi: ") + c.bersaglio + " | ATTENZIONE");
        EXPECT_EQ(testutil::readFile(modello), primaDelModello);
        EXPECT_EQ(PercorsoDB, arch);
    }
}

TEST_F(Archivi, TextDumpOfTheOpenArchiveAndItsRoundTrip)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    aggiungiRiga(arch, QStringLiteral("schedap"),
                 {{QStringLiteral("tipo"), 1}, {QStringLiteral("cognome"), QStringLiteral("Perché")},
                  {QStringLiteral("datan"), QDate(1980, 5, 17)}, {QStringLiteral("osservazioni"), QStringLiteral("AB\r\nCD")},
                  {QStringLiteral("consiglio"), QStringLiteral("ROMA")}});
    aggiungiRiga(arch, QStringLiteral("liste"),
                 {{QStringLiteral("consiglio"), QStringLiteral("ROMA")},
                  {QStringLiteral("data"), QDateTime(QDate(2024, 3, 31), QTime(14, 5, 0))}, {QStringLiteral("numero"), 14}});
    apri(arch);

    const QString dump = file(QStringLiteral("arch.csv"));
    vb::FileDialogScript::push(dump);
    main().m_EXCSV->trigger();
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
    EXPECT_FALSE(Progresso::isLoaded());
    const vb::FileDialogRecord d = vb::FileDialogScript::log().last();
    EXPECT_EQ(d.filter, QStringLiteral("File CSV|*.csv"));
    EXPECT_TRUE(d.save);

    QList<QByteArray> scheda(29);  // id, tipo, cognome, ... osservazioni (26), consiglio, doppio
    scheda[0] = "1";
    scheda[1] = "1";
    scheda[2] = "Perch\xe9";
    scheda[5] = "1980-05-17";
    scheda[26] = "AB \x01" "CD";
    scheda[27] = "ROMA";
    scheda[28] = "0";
    const QByteArray atteso = "\x07liste\r\n" + riga({"1", "ROMA", "2024-03-31 14:05:00", "14", ""})
                              + "\x07locali\r\n\x07materiali\r\n\x07pubblicazioni\r\n\x07schedap\r\n" + riga(scheda)
                              + "\x07testa\r\n"
                              + riga({"\x07MSysFineDump", "liste", "5", "1", "locali", "9", "0", "materiali", "12", "0",
                                      "pubblicazioni", "9", "0", "schedap", "29", "1", "testa", "4", "0"});
    EXPECT_EQ(leggi(QStringLiteral("arch.csv")), atteso);

    // Read back through "Aggiungi da altro Archivio": tmp.mdb holds the same rows, and the import
    // window takes it as an archive of the program.
    rispondiLogFR();
    vb::FileDialogScript::push(dump);
    main().m_t14->trigger();
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
    EXPECT_FALSE(Progresso::isLoaded());
    const QString tmp = file(QStringLiteral("tmp.mdb"));
    EXPECT_EQ(FileImporta, tmp);
    ASSERT_EQ(viste.size(), 1);
    EXPECT_EQ(viste[0].caption, QStringLiteral("File Nuve..."));
    EXPECT_EQ(viste[0].comando, QStringLiteral("Aggiungi>>>"));
    EXPECT_EQ(viste[0].schede, QStringLiteral("N.1Schede Aderenti/Struttura"));
    for (const char *t : {"schedap", "locali", "materiali", "pubblicazioni", "testa", "liste"}) {
        SCOPED_TRACE(t);
        const QString sql = "select * from " + QString::fromLatin1(t) + " order by id";
        EXPECT_EQ(righe(tmp, sql), righe(arch, sql));
    }

    // A dump that cannot be written is reported, and the progress window goes.
    const QString senzaCartella = file(QStringLiteral("manca/arch.csv"));
    vb::FileDialogScript::push(senzaCartella);
    main().m_EXCSV->trigger();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log()[0].title, QStringLiteral("Selvaro"));
    EXPECT_FALSE(vb::MsgBoxScript::log()[0].prompt.isEmpty());
    EXPECT_FALSE(Progresso::isLoaded());
    EXPECT_FALSE(QFile::exists(senzaCartella));
}

TEST_F(Archivi, DumpReaderRefusesWhatIsNotADumpAndReportsWhatItLeftOut)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    apri(arch);
    struct Caso {
        const char *nome;
        QByteArray contenuto;
        bool rifiutato;        // "File non Compatibile!" and the path, nothing imported
        const char *tabella;   // named in the summary of what was left out
    };
    // the other tables of the model, without rows
    const QByteArray altre = "\x07locali\r\n\x07materiali\r\n\x07pubblicazioni\r\n\x07schedap\r\n\x07testa\r\n";
    const Caso casi[] = {
        {"no leading chr(7)", "liste\r\n" + riga({"1", "ROMA"}), true, nullptr},
        {"empty line", "\x07liste\r\n\r\n" + riga({"1", "ROMA"}), true, nullptr},
        {"unknown table", "\x07sconosciuta\r\n" + riga({"1", "x"}) + "\x07liste\r\n" + riga({"1", "ROMA"}) + altre, false,
         "sconosciuta"},
        {"extra pieces", "\x07liste\r\n" + riga({"1", "ROMA", "", "14", "", "in più"}) + altre, false, "liste"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        vb::MsgBoxScript::reset();
        vb::ModalScript::reset();
        viste.clear();
        const QString dump = file(QStringLiteral("prova.CSV"));
        scrivi(QStringLiteral("prova.CSV"), c.contenuto);
        if (!c.rifiutato)
            rispondiLogFR();
        vb::FileDialogScript::push(dump);
        main().m_t14->trigger();
        EXPECT_FALSE(Progresso::isLoaded());
        if (c.rifiutato) {
            EXPECT_EQ(messaggi(), QStringList{kNonCompatibile + dump + " | ATTENZIONE"});
            EXPECT_TRUE(vb::ModalScript::log().isEmpty());
            EXPECT_EQ(FileImporta, QString());
            continue;
        }
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt, importa_testo_riepilogo);
        EXPECT_TRUE(importa_testo_riepilogo.contains(QString::fromLatin1(c.tabella)));
        EXPECT_EQ(vb::MsgBoxScript::log()[0].title, QStringLiteral("ATTENZIONE"));
        EXPECT_EQ(viste.size(), 1);
        EXPECT_EQ(FileImporta, file(QStringLiteral("tmp.mdb")));
        EXPECT_EQ(conta(FileImporta, QStringLiteral("liste")), 1);
    }
    mostrato(arch, 0);
}

TEST_F(Archivi, DamagedArchivesAreRefusedAndLeftAsTheyWere)
{
    // Two damaged copies of an archive made from the model: a flipped byte in an index page, and the
    // file cut in half.
    const QString sano = copiaModello(QStringLiteral("sano.mdb"));
    for (int i = 0; i < 300; ++i)
        aggiungiRiga(sano, QStringLiteral("schedap"),
                     {{QStringLiteral("cognome"), QStringLiteral("Cognome %1").arg(i)},
                      {QStringLiteral("consiglio"), QStringLiteral("%1-ROMA").arg(i)}});
    int pagina = 0;
    int dimensione = 0;
    {
        db::Database d = db::openDatabase(sano, true);
        db::Recordset rs = d.openRecordset(QStringLiteral("select rootpage from sqlite_master where type = \"index\" "
                                                          "and tbl_name = \"schedap\""),
                                           db::RecordsetType::Snapshot);
        ASSERT_FALSE(rs.eof());
        pagina = rs.value(0).toInt();
        db::Recordset ps = d.openRecordset(QStringLiteral("select page_size from pragma_page_size"), db::RecordsetType::Snapshot);
        dimensione = ps.value(0).toInt();
        d.close();
    }
    ASSERT_GT(pagina, 1);
    const QByteArray buono = leggi(QStringLiteral("sano.mdb"));
    QByteArray girato = buono;
    girato[qsizetype(pagina - 1) * dimensione] = char(0x07);  // no b-tree page has this type
    scrivi(QStringLiteral("indice.mdb"), girato);
    scrivi(QStringLiteral("tagliato.mdb"), buono.left(buono.size() / 2));

    const QString aperto = copiaModello(QStringLiteral("aperto.mdb"));
    for (const char *nome : {"indice.mdb", "tagliato.mdb"}) {
        const QString danneggiato = file(QString::fromLatin1(nome));
        const QByteArray prima = leggi(QString::fromLatin1(nome));
        for (const char *via : {"open", "recent", "add"}) {
            SCOPED_TRACE(std::string(nome) + " by " + via);
            Lista::unload();
            PercorsoDB.clear();
            const bool aggiungi = via == std::string("add");
            if (aggiungi)
                apri(aperto);
            vb::MsgBoxScript::reset();
            vb::ModalScript::reset();
            if (via == std::string("recent")) {
                main().xAPRIFILE(danneggiato);
            } else {
                vb::FileDialogScript::push(danneggiato);
                (aggiungi ? main().m_t14 : main().m_t11)->trigger();
            }
            const QStringList m = messaggi();
            ASSERT_EQ(m.size(), 1);
            EXPECT_TRUE(m[0].startsWith(QStringLiteral("L'archivio è danneggiato: "))) << m[0].toStdString();
            EXPECT_TRUE(m[0].endsWith(QStringLiteral(" | Selvaro"))) << m[0].toStdString();
            EXPECT_FALSE(m[0].contains(QStringLiteral("eliminato")));
            EXPECT_TRUE(vb::ModalScript::log().isEmpty());
            EXPECT_EQ(leggi(QString::fromLatin1(nome)), prima);  // no upgrade, no repair
            if (aggiungi) {
                mostrato(aperto, 0);
            } else {
                EXPECT_FALSE(Lista::isLoaded());
            }
        }
    }
    // the sound archive passes the same road
    vb::MsgBoxScript::reset();
    apri(sano);
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
    mostrato(sano, 300);
}

TEST_F(Archivi, OpenClearsTheReadOnlyMarkOfAnArchiveTheUserMayMakeWritableAndUpgradesIt)
{
    const testutil::ScritturaDaUtente utente;
    // An archive copied from a CD, or marked read-only by hand, that lacks the mark field.
    const QString vecchio = archivioSenzaDoppio(QStringLiteral("vecchio.mdb"));
    ASSERT_TRUE(QFile::setPermissions(vecchio, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    apri(vecchio);
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
    mostrato(vecchio, 2);
    EXPECT_FALSE(Lista::existing()->windowTitle().contains(QStringLiteral("SOLA LETTURA")));
    EXPECT_EQ(QFile::permissions(vecchio) & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther), QFile::WriteOwner);
    EXPECT_TRUE(db::writeRefusal(vecchio).isEmpty());
    Lista::unload();
    db::Database d = db::openDatabase(vecchio, true);
    const db::TableDef t = d.tableDef(QStringLiteral("schedap"));
    EXPECT_EQ(t.field(t.fieldCount() - 1).name, QStringLiteral("doppio"));
    d.close();
}

TEST_F(Archivi, AProgramFolderThatCannotBeWrittenIsSaidOnceAtTheCloseWithTheFolderAndTheReason)
{
    QDir().mkpath(file(QStringLiteral("dati")));
    const QString arch = copiaModello(QStringLiteral("dati/arch.mdb"));
    apri(arch);
    mostrato(arch, 0);
    // The program installed by another user: nothing can be written into its folder.
    const testutil::ScritturaDaUtente utente;
    const QFile::Permissions prima = QFile::permissions(dir.path());
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    QFile::remove(file(QStringLiteral("config.cfg")));
    QFile::remove(file(QStringLiteral("recent.ini")));
    vb::MsgBoxScript::reset();
    main().m_t15->trigger();  // "Esci": the list closes, then the main window
    flush();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1) << messaggi().join('\n').toStdString();
    const QString avviso = vb::MsgBoxScript::log()[0].prompt;
    EXPECT_TRUE(avviso.contains(QStringLiteral("non si può scrivere nella cartella '")
                                + QDir::toNativeSeparators(QFileInfo(dir.path()).absoluteFilePath())
                                + QStringLiteral("' (permesso negato)")))
        << avviso.toStdString();
    EXPECT_FALSE(Main::isLoaded());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("config.cfg"))));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("recent.ini"))));
    ASSERT_TRUE(QFile::setPermissions(dir.path(), prima));
}

TEST_F(Archivi, ArchiveThatCannotBeWrittenOpensToReadWithItsTitleSayingSoAndNothingWritten)
{
    const testutil::ScritturaDaUtente utente;
    const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions soloLettura = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions cartellaAperta = rw | QFile::ExeOwner;
    const QFile::Permissions cartellaChiusa = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                              | QFile::ReadOther | QFile::ExeOther;
    QDir().mkpath(file(QStringLiteral("cd")));
    struct Caso {
        const char *nome;
        QString archivio;
        bool cartella;       // the folder is read-only (0555)
        bool aggiornamento;  // the archive lacks the mark field
        bool motore;         // the engine opens the file read-only although the user may write it
                             // (otherwise the file is another user's, 0444)
        const char *breve;   // the reason in the title
    };
    const QString buono = copiaModello(QStringLiteral("cd/buono.mdb"));
    aggiungiRiga(buono, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Rossi")}});
    const Caso casi[] = {
        {"folder 0555", buono, true, false, false, "cartella protetta"},
        {"another user's file", buono, false, false, false, "file di un altro utente"},
        {"another user's file that needs the mark field", archivioSenzaDoppio(QStringLiteral("cd/vecchio.mdb")), false, true,
         false, "file di un altro utente"},
        {"a file the engine opens read-only (append-only)", buono, false, false, true, "file protetto"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        vb::MsgBoxScript::reset();
        const QByteArray prima = testutil::readFile(c.archivio);
        const bool altroUtente = !c.cartella && !c.motore;
        std::optional<testutil::AperturaInLettura> motore;
        if (c.motore)
            motore.emplace(c.archivio);
        ASSERT_TRUE(QFile::setPermissions(c.archivio, altroUtente ? soloLettura : rw));
        if (altroUtente)
            ASSERT_EQ(::chown(QFile::encodeName(c.archivio).constData(), 4242, static_cast<gid_t>(-1)), 0);
        ASSERT_TRUE(QFile::setPermissions(file(QStringLiteral("cd")), c.cartella ? cartellaChiusa : cartellaAperta));

        apri(c.archivio);
        const QString motivo = c.cartella ? QStringLiteral("non si può scrivere nella cartella")
                               : c.motore ? QStringLiteral("non si può scrivere nel file: il sistema lo apre solo in lettura")
                                          : QStringLiteral("non si può scrivere nel file, che è dell'utente '4242' (permesso negato)");
        // Said once on opening, with the file and the whole reason.
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1) << messaggi().join('\n').toStdString();
        const QString avviso = vb::MsgBoxScript::log()[0].prompt;
        EXPECT_TRUE(avviso.contains(c.aggiornamento ? QStringLiteral("va aggiornato") : QStringLiteral("per la sola lettura"))
                    && avviso.contains(c.archivio) && avviso.contains(motivo))
            << avviso.toStdString();
        mostrato(c.archivio, c.aggiornamento ? 2 : 1);
        // The title says it first, where a window of any width shows it, the reason in a few words.
        const QString titolo = Lista::existing()->windowTitle();
        EXPECT_EQ(titolo, QStringLiteral("SOLA LETTURA (%1) - %2").arg(QString::fromUtf8(c.breve), c.archivio));
        if (!c.aggiornamento) {
            // Read, it is exported as any other: the listed cards into a new archive, the text dump.
            vb::MsgBoxScript::reset();
            const QString esportato = file(QStringLiteral("esportato.mdb"));
            QFile::remove(esportato);
            vb::FileDialogScript::push(esportato);
            main().m_exp_FL->trigger();
            EXPECT_EQ(messaggi(), QStringList{esportato + " >>> File Esportato con Successo! | Selvaro"});
            EXPECT_EQ(righe(esportato, QStringLiteral("select id, cognome from schedap")),
                      QList<QVariantList>{QVariantList{QStringLiteral("Rossi")}});
            vb::FileDialogScript::push(file(QStringLiteral("dump.csv")));
            main().m_EXCSV->trigger();
            EXPECT_TRUE(leggi(QStringLiteral("dump.csv")).contains("Rossi"));
            // Nothing is added into it: said with the file and the reason before anything is asked.
            vb::MsgBoxScript::reset();
            main().m_t14->trigger();
            ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
            EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(c.archivio)
                        && vb::MsgBoxScript::log()[0].prompt.contains(motivo))
                << vb::MsgBoxScript::log()[0].prompt.toStdString();
        }

        Lista::unload();
        // Opening wrote nothing: the file as it was, its permissions as they were set.
        EXPECT_EQ(QFile::permissions(c.archivio) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                  altroUtente ? soloLettura : rw);
        ASSERT_EQ(::chown(QFile::encodeName(c.archivio).constData(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        ASSERT_TRUE(QFile::setPermissions(file(QStringLiteral("cd")), cartellaAperta));
        ASSERT_TRUE(QFile::setPermissions(c.archivio, rw));
        EXPECT_EQ(testutil::readFile(c.archivio), prima);
        EXPECT_FALSE(QFile::exists(c.archivio + QStringLiteral("-journal")));
    }
}

// An archive opened through a link is written where the file the link names lies: its folder, where
// every change writes its journal, decides, not the link's.
TEST_F(Archivi, AnArchiveThroughALinkIsReadOnlyWhenTheFolderOfItsFileCannotBeWritten)
{
    const testutil::ScritturaDaUtente utente;
    const QFile::Permissions aperta = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions chiusa = QFile::ReadOwner | QFile::ExeOwner;
    QDir().mkpath(file(QStringLiteral("cd")));
    QDir().mkpath(file(QStringLiteral("collegamenti")));
    const QString buono = copiaModello(QStringLiteral("cd/buono.mdb"));
    aggiungiRiga(buono, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Rossi")}});
    const QString collegamento = file(QStringLiteral("collegamenti/buono.mdb"));
    ASSERT_TRUE(QFile::link(buono, collegamento));
    for (const bool fileChiuso : {true, false}) {
        SCOPED_TRACE(fileChiuso ? "the file's folder is read-only" : "the link's folder is read-only");
        ASSERT_TRUE(QFile::setPermissions(file(QStringLiteral("cd")), fileChiuso ? chiusa : aperta));
        ASSERT_TRUE(QFile::setPermissions(file(QStringLiteral("collegamenti")), fileChiuso ? aperta : chiusa));
        vb::MsgBoxScript::reset();
        apri(collegamento);
        const QString titolo = Lista::isLoaded() ? Lista::existing()->windowTitle() : QString();
        if (fileChiuso) {
            ASSERT_EQ(vb::MsgBoxScript::log().size(), 1) << messaggi().join('\n').toStdString();
            EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(
                QStringLiteral("non si può scrivere nella cartella '%1'").arg(file(QStringLiteral("cd")))))
                << vb::MsgBoxScript::log()[0].prompt.toStdString();
            EXPECT_EQ(titolo, QStringLiteral("SOLA LETTURA (cartella protetta) - ") + collegamento);
        } else {
            EXPECT_EQ(messaggi(), QStringList());
            EXPECT_FALSE(titolo.startsWith(QStringLiteral("SOLA LETTURA"))) << titolo.toStdString();
        }
        Lista::unload();
    }
    ASSERT_TRUE(QFile::setPermissions(file(QStringLiteral("cd")), aperta));
    ASSERT_TRUE(QFile::setPermissions(file(QStringLiteral("collegamenti")), aperta));
}

namespace {

// "Nuovo Archivio" and the conversion of "Apri/Converti" onto a disk that is full, and into a folder
// that cannot be written: the message names the archive the user chose (not the hidden file it is
// built in) and the reason; nothing is left there, and the archive shown stays current.
TEST_F(Archivi, ANewArchiveOnAFullOrReadOnlyDiskSaysSoAndNamesTheArchive)
{
    const QString arch = copiaModello(QStringLiteral("Arch.mdb"));
    const QString padron = altroDatabase(QStringLiteral("padron.mdb"), QStringLiteral("padron"), {QStringLiteral("consejo")});
    aggiungiRiga(padron, QStringLiteral("padron"), {{QStringLiteral("consejo"), QStringLiteral("ROMA")}});
    apri(arch);
    const auto nuovo = [&](const QString &bersaglio) {
        vb::FileDialogScript::push(bersaglio);
        main().m_t12->trigger();
    };
    const auto converti = [&](const QString &bersaglio) {
        vb::ModalScript::push([bersaglio](QWidget &w) {
            auto *f = qobject_cast<LogFR *>(&w);
            ASSERT_NE(f, nullptr);
            vb::FileDialogScript::push(bersaglio);
            f->Command1->click();
            EXPECT_TRUE(f->isVisible());  // the window stays open
            f->Command2->click();
        });
        vb::FileDialogScript::push(padron);
        main().m_t11->trigger();
    };
    for (const auto &disco : testutil::DiscoProva::casi) {
        const QString cartella = file(QStringLiteral("disco"));
        const testutil::DiscoProva montato(cartella, disco.modo);
        if (!montato.montato())
            GTEST_SKIP() << "no disk of its own can be mounted here";
        const QStringList prima = QDir(cartella).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const auto &[comando, come] : {std::pair{"new", std::function<void(const QString &)>(nuovo)},
                                           std::pair{"conversion", std::function<void(const QString &)>(converti)}}) {
            SCOPED_TRACE(std::string(comando) + " " + disco.motivo);
            const QString bersaglio = cartella + QStringLiteral("/Nuovo.mdb");
            vb::MsgBoxScript::reset();
            come(bersaglio);
            const QStringList m = messaggi();
            ASSERT_EQ(m.size(), 1) << m.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(m[0].contains(QStringLiteral("'") + bersaglio + QStringLiteral("' ") + QString::fromUtf8(disco.motivo)))
                << m[0].toStdString();
            EXPECT_FALSE(m[0].contains(QStringLiteral(".Nuovo.mdb.nuovo"))) << m[0].toStdString();
            EXPECT_EQ(QDir(cartella).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), prima);
            EXPECT_EQ(PercorsoDB, arch);
            mostrato(arch, 0);
        }
    }
}

}  // namespace
