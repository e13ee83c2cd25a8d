// The import window at work, driven through the main window's menus offscreen: older "fichas" and
// "padron" archives converted into a new archive or added into the open one, another archive and a text
// dump merged with their duplicates listed in `Doppi` and the structure history, the summary of what the
// target refused, and a failure midway that leaves the target as it was.
#include "tests/shell/fixture.h"
#include "platform/db/native.h"

#include <QTest>
#include <sqlite3.h>

#include "exchange/LogFR.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/forms/filedialog.h"
#include "shell/Doppi.h"
#include "shell/Progresso.h"

using namespace Globali;

namespace {

using testutil::aggiungiRiga;
using testutil::Campi;
using testutil::conta;
using testutil::righe;

struct Campo {
    const char *nome;
    int tipo;
};

// What the import window showed, and the lines of Doppi when it came up.
struct Visto {
    QString caption;
    QStringList righe;  // Label2(0..4) of the visible rows
    QStringList consigli;
};

struct Importa : ShellFixture {
    QList<Visto> viste;
    QList<QStringList> doppi;  // List1, List2, List3 of every Doppi shown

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
        Main::instance().Show();
    }

    void TearDown() override
    {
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

    // A database of the older format: each table with a counter and the given fields.
    QString legacy(const QString &nome, const QList<std::pair<QString, QList<Campo>>> &tabelle) const
    {
        db::Database d = db::createDatabase(file(nome));
        for (const auto &[tabella, campi] : tabelle) {
            db::TableDef t(tabella);
            t.appendField(testutil::contatore());
            for (const Campo &c : campi)
                t.appendField(db::createField(QString::fromLatin1(c.nome), c.tipo, c.tipo == db::dbText ? 100 : 0));
            d.appendTableDef(t);
        }
        d.close();
        return file(nome);
    }

    static void sql(const QString &archivio, const char *testo)
    {
        db::Database d = db::openDatabase(archivio);
        char *errore = nullptr;
        ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), testo, nullptr, nullptr, &errore), SQLITE_OK) << errore;
        d.close();
    }

    void apri(const QString &percorso)
    {
        vb::FileDialogScript::push(percorso);
        main().m_t11->trigger();
    }

    // Answers the next import window: notes what it shows, then (when given) clears the cards' box,
    // names the new archive of a conversion and presses the start button; otherwise "Annulla".
    void rispondi(bool avvia, const QString &nuovo = QString(), bool schede = true)
    {
        vb::ModalScript::push([=, this](QWidget &w) {
            auto *f = qobject_cast<LogFR *>(&w);
            ASSERT_NE(f, nullptr);
            Visto v{f->Caption(), {}, {}};
            // Every text shows whole, inside the window.
            const auto intero = [&](QLabel &l) {
                EXPECT_LE(l.sizeHint().width(), l.width()) << l.text().toStdString();
                EXPECT_LE(l.mapTo(f, QPoint(l.width(), 0)).x(), f->width()) << l.text().toStdString();
            };
            intero(*f->Label1);
            intero(*f->Label4);
            for (int i = 0; i <= 4; ++i)
                if (!f->Label2[i].isHidden()) {
                    v.righe << f->Label2[i].text();
                    intero(f->Label2[i]);
                }
            for (int i = 0; i < f->List1->count(); ++i)
                v.consigli << f->List1->item(i)->text();
            viste << v;
            if (!avvia) {
                f->Command2->click();
                return;
            }
            f->SSCheck1[0].setChecked(schede);
            if (!nuovo.isEmpty())
                vb::FileDialogScript::push(nuovo);
            f->Command1->click();
        });
    }

    // Answers the next Doppi: notes its three lists and closes it.
    void rispondiDoppi()
    {
        vb::ModalScript::push([this](QWidget &w) {
            auto *d = qobject_cast<Doppi *>(&w);
            ASSERT_NE(d, nullptr);
            for (QListWidget *l : {d->List1, d->List2, d->List3}) {
                QStringList r;
                for (int i = 0; i < l->count(); ++i)
                    r << l->item(i)->text();
                doppi << r;
            }
            d->Command1->click();
        });
    }

    static QStringList messaggi() { return testutil::messaggiConTitolo(); }

    static QVariant uno(const QString &archivio, const QString &query)
    {
        db::Database d = db::openDatabase(archivio, true);
        db::Recordset rs = d.openRecordset(query);
        const QVariant v = rs.eof() ? QVariant() : rs.value(0);
        d.close();
        return v;
    }

    static QStringList colonna(const QString &archivio, const QString &query)
    {
        QStringList out;
        for (const QVariantList &r : righe(archivio, QStringLiteral("select id, ") + query))
            out << r.value(0).toString();
        return out;
    }
};

const QList<Campo> kFichas = {
    {"apellido", db::dbText}, {"nombre", db::dbText}, {"sexo", db::dbText}, {"fechanac", db::dbDate},
    {"ocupacion", db::dbText}, {"domicilio", db::dbText}, {"localidad", db::dbText}, {"pais", db::dbLong},
    {"zip", db::dbText}, {"telefono", db::dbText}, {"ciudadacti", db::dbText}, {"barrio", db::dbText},
    {"fechaingreso", db::dbDate}, {"orientador", db::dbText}, {"instancias", db::dbText}, {"nivel", db::dbText},
    {"sector", db::dbLong}, {"consejo", db::dbText}, {"obs", db::dbMemo}, {"cenprocedencia", db::dbLong},
    {"cenocupacion", db::dbLong},
};
const QList<Campo> kPadron = {
    {"apellido", db::dbText}, {"nombre", db::dbText}, {"anonac", db::dbLong}, {"ocupacion", db::dbText},
    {"domicilio", db::dbText}, {"nro", db::dbText}, {"depto", db::dbText}, {"localidad", db::dbText},
    {"pais", db::dbLong}, {"zip", db::dbText}, {"telefono", db::dbText}, {"email", db::dbText}, {"fax", db::dbText},
    {"barrio", db::dbText}, {"redactor", db::dbText}, {"consejo", db::dbText}, {"obs", db::dbMemo},
    {"ocupacenso", db::dbLong},
};
const QList<Campo> kLocales = {
    {"consejo", db::dbText}, {"pais", db::dbText}, {"localidad", db::dbText}, {"barrio", db::dbText},
    {"direccion", db::dbText}, {"telefono", db::dbText}, {"responsable", db::dbText},
};
const QList<Campo> kPubli = {
    {"consejo", db::dbText}, {"pais", db::dbLong}, {"localidad", db::dbText}, {"barrio", db::dbText},
    {"nombre", db::dbText}, {"tirada", db::dbLong}, {"responsable", db::dbText},
};

}  // namespace

// A "fichas" archive opened with "Apri/Converti Archivio": the window describes it, the open archive is
// refused as the new archive, then a new archive gets the structure cards, premises and publications.
TEST_F(Importa, FichasConvertedIntoANewArchive)
{
    const QString vecchio = legacy(QStringLiteral("vecchio.adh"),
                                   {{QStringLiteral("fichas"), kFichas}, {QStringLiteral("locales"), kLocales},
                                    {QStringLiteral("publi"), kPubli}, {QStringLiteral("materiales"), {{"consejo", db::dbText}}}});
    aggiungiRiga(vecchio, QStringLiteral("fichas"),
                 {{"apellido", "GARCIA"}, {"nombre", "ANA"}, {"sexo", "M"}, {"fechanac", QDate(1961, 5, 4)},
                  {"ocupacion", "MAESTRA"}, {"domicilio", "CALLE 5"}, {"localidad", "LIMA"}, {"pais", 89},
                  {"zip", "150"}, {"telefono", "555"}, {"ciudadacti", "CALLAO"}, {"barrio", "CENTRO"},
                  {"fechaingreso", QDate(1990, 1, 2)}, {"orientador", "LUIS"}, {"instancias", "3"},
                  {"nivel", "4"}, {"sector", 2}, {"consejo", "12-ABC-XYZ"}, {"obs", "nota"},
                  {"cenprocedencia", 5}, {"cenocupacion", 6}});
    aggiungiRiga(vecchio, QStringLiteral("fichas"), {{"apellido", "PEREZ"}, {"consejo", "5-12-ABC"}, {"nivel", "alto"}});
    // Two premises of one council once the code is normalised, at one address in other letter cases:
    // the second is refused. A country code the language lacks leaves the name empty.
    aggiungiRiga(vecchio, QStringLiteral("locales"),
                 {{"consejo", "12-ABC-QQQ"}, {"pais", "89"}, {"localidad", "LIMA"}, {"barrio", "CENTRO"},
                  {"direccion", "VIA ROMA 1"}, {"telefono", "1"}, {"responsable", "ANA"}});
    aggiungiRiga(vecchio, QStringLiteral("locales"),
                 {{"consejo", "12-ABC-XYZ"}, {"pais", "9999"}, {"barrio", "NORD"}, {"direccion", "via roma 1"}});
    aggiungiRiga(vecchio, QStringLiteral("locales"), {{"consejo", "7-ROMA"}, {"pais", "9999"}, {"direccion", "VIA \"PO\" 2"}});
    // The same name in two districts: both are publications of their own.
    for (const char *barrio : {"CENTRO", "NORD"})
        aggiungiRiga(vecchio, QStringLiteral("publi"),
                     {{"consejo", "12-ABC"}, {"pais", 89}, {"barrio", barrio}, {"nombre", "BOLETIN"}, {"tirada", 300}});
    aggiungiRiga(vecchio, QStringLiteral("materiales"), {{"consejo", "12-ABC"}});

    const QString aperto = copiaModello(QStringLiteral("aperto.mdb"));
    apri(aperto);
    ASSERT_EQ(PercorsoDB, aperto);

    // An archive the user chose to replace: it is replaced whole.
    const QString nuovo = copiaModello(QStringLiteral("nuovo.mdb"));
    aggiungiRiga(nuovo, QStringLiteral("schedap"), {{"cognome", "SOSTITUITA"}});
    vb::ModalScript::push([&](QWidget &w) {
        auto *f = qobject_cast<LogFR *>(&w);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Label2[0].text(), QStringLiteral("N.2Schede di Struttura"));
        EXPECT_EQ(f->Label2[1].text(), QStringLiteral("N.3 Schede per Locali"));
        EXPECT_EQ(f->Label2[2].text(), QStringLiteral("N.1 Schede per Materiali"));
        EXPECT_EQ(f->Label2[3].text(), QStringLiteral("N.2 Schede per Pubblicazioni"));
        EXPECT_EQ(f->Label2[4].text(), QStringLiteral("N.0 Schede per Radio"));
        // The open archive as the new archive: refused, the window stays.
        vb::FileDialogScript::push(aperto);
        f->Command1->click();
        EXPECT_TRUE(f->isVisible());
        EXPECT_EQ(messaggi(), QStringList{QStringLiteral("Stai usando ora il file: ") + aperto + " | ATTENZIONE"});
        vb::MsgBoxScript::reset();
        vb::FileDialogScript::push(nuovo);
        f->Command1->click();
    });
    rispondiDoppi();
    vb::FileDialogScript::push(vecchio);
    main().m_t11->trigger();

    EXPECT_EQ(vb::ModalScript::log(), (QStringList{"LogFR", "Doppi"}));
    ASSERT_EQ(doppi.size(), 3);
    EXPECT_EQ(doppi[0], QStringList{"12-ABC-XYZ - NORD - via roma 1"});
    EXPECT_EQ(doppi[1], QStringList());
    EXPECT_EQ(doppi[2], QStringList());
    // The value the card could not take is told; the card is there without it.
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(
        QStringLiteral("Tabella \"schedap\": righe rifiutate 0, valori non accettati 1 (\"livello\" = \"alto\"")))
        << vb::MsgBoxScript::log()[0].prompt.toStdString();

    EXPECT_EQ(PercorsoDB, nuovo);
    EXPECT_EQ(Lista::existing()->Data1->databaseName(), nuovo);
    EXPECT_EQ(conta(aperto, QStringLiteral("schedap")), 0);
    const QList<QVariantList> schede = righe(nuovo, QStringLiteral("select * from schedap order by id"));
    ASSERT_EQ(schede.size(), 2);
    // In the order of the source's council codes: 12-ABC-XYZ before 5-12-ABC.
    const QVariantList garcia = {1, "GARCIA", "ANA", "M", QDate(1961, 5, 4), 1961, "CALLE 5", "", "", 89, "150",
                                 "LIMA", "CALLAO", "CENTRO", "555", "", "", "MAESTRA", 6, 5, 2, 4, "LUIS", 3,
                                 QDate(1990, 1, 2), "nota", "12-ABC", false};
    EXPECT_EQ(schede[0], garcia);
    EXPECT_EQ(schede[1][1], QVariant("PEREZ"));
    EXPECT_EQ(schede[1][0], QVariant(1));
    EXPECT_EQ(schede[1][26], QVariant("5-12-ABC"));
    EXPECT_TRUE(schede[1][21].isNull());  // livello
    EXPECT_TRUE(schede[1][5].isNull());   // annon without a date of birth

    EXPECT_EQ(righe(nuovo, QStringLiteral("select * from locali order by id")),
              (QList<QVariantList>{{"12-ABC", "Italia", 89, "LIMA", "CENTRO", "VIA ROMA 1", "1", "ANA"},
                                   {"7-ROMA", "", 9999, "", "", "VIA \"PO\" 2", "", ""}}));
    EXPECT_EQ(colonna(nuovo, QStringLiteral("quartiere from pubblicazioni order by id")), (QStringList{"CENTRO", "NORD"}));
    EXPECT_EQ(uno(nuovo, QStringLiteral("select paese from pubblicazioni")), QVariant("Italia"));
    EXPECT_EQ(conta(nuovo, QStringLiteral("materiali")), 0);  // only counted
}

// A legacy table whose fields do not fit its query (premises without their council) is left out
// and named in the summary; the cards and the publications are converted all the same.
TEST_F(Importa, LegacyTableOfAnotherShapeIsLeftOutAndTold)
{
    QList<Campo> senzaConsejo = kLocales;
    senzaConsejo.removeFirst();
    const QString vecchio = legacy(QStringLiteral("vecchio.mdb"),
                                   {{QStringLiteral("fichas"), kFichas}, {QStringLiteral("locales"), senzaConsejo},
                                    {QStringLiteral("publi"), kPubli}});
    aggiungiRiga(vecchio, QStringLiteral("fichas"), {{"apellido", "GARCIA"}, {"consejo", "12-ABC-XYZ"}});
    aggiungiRiga(vecchio, QStringLiteral("locales"), {{"direccion", "VIA PO 1"}});
    aggiungiRiga(vecchio, QStringLiteral("publi"), {{"consejo", "12-ABC"}, {"nombre", "BOLETIN"}});

    const QString nuovo = file(QStringLiteral("nuovo.mdb"));
    bool aperta = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto *f = qobject_cast<LogFR *>(&w);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Label2[1].text(), QStringLiteral("N.0 Schede per Locali"));  // its query cannot run
        vb::FileDialogScript::push(nuovo);
        f->Command1->click();
        aperta = f->isVisible();
        if (aperta)
            f->Command2->click();
    });
    vb::FileDialogScript::push(vecchio);
    main().m_t11->trigger();

    EXPECT_FALSE(aperta);
    const QStringList m = messaggi();
    ASSERT_EQ(m.size(), 1) << m.join('\n').toStdString();
    EXPECT_TRUE(m[0].startsWith(QStringLiteral("Alcuni dati del file non sono stati importati:\n"
                                               "Tabella \"locales\" non importata: ")))
        << m[0].toStdString();
    EXPECT_TRUE(m[0].contains(QStringLiteral("consejo"))) << m[0].toStdString();
    EXPECT_EQ(PercorsoDB, nuovo);
    EXPECT_EQ(colonna(nuovo, QStringLiteral("consiglio from schedap")), QStringList{"12-ABC"});
    EXPECT_EQ(conta(nuovo, QStringLiteral("locali")), 0);
    EXPECT_EQ(colonna(nuovo, QStringLiteral("nome from pubblicazioni")), QStringList{"BOLETIN"});

    // The same in a merge: materials and quarters without their council are left out, the cards and
    // the council's history come.
    const QString altro = legacy(QStringLiteral("altro.mdb"),
                                 {{QStringLiteral("schedap"), {{"tipo", db::dbInteger}, {"cognome", db::dbText}, {"consiglio", db::dbText}}},
                                  {QStringLiteral("materiali"), {{"libri", db::dbLong}}},
                                  {QStringLiteral("testa"), {{"consiglio", db::dbText}}},
                                  {QStringLiteral("liste"), {{"data", db::dbDate}, {"numero", db::dbLong}}}});
    aggiungiRiga(altro, QStringLiteral("schedap"), {{"tipo", 1}, {"cognome", "Verdi"}});
    aggiungiRiga(altro, QStringLiteral("materiali"), {{"libri", 3}});
    aggiungiRiga(altro, QStringLiteral("testa"), {{"consiglio", "ROMA"}});
    aggiungiRiga(altro, QStringLiteral("liste"), {{"data", QDate(2021, 3, 31)}, {"numero", 7}});
    vb::MsgBoxScript::reset();
    rispondi(true);
    vb::FileDialogScript::push(altro);
    main().m_t14->trigger();
    const QStringList u = messaggi();
    ASSERT_EQ(u.size(), 1) << u.join('\n').toStdString();
    EXPECT_TRUE(u[0].contains(QStringLiteral("\nTabella \"materiali\" non importata: "))) << u[0].toStdString();
    EXPECT_TRUE(u[0].contains(QStringLiteral("\nTabella \"liste\" non importata: "))) << u[0].toStdString();
    EXPECT_EQ(colonna(nuovo, QStringLiteral("cognome from schedap order by id")), (QStringList{"GARCIA", "Verdi"}));
    EXPECT_EQ(conta(nuovo, QStringLiteral("materiali")), 0);
    EXPECT_EQ(colonna(nuovo, QStringLiteral("consiglio from testa")), QStringList{"ROMA"});
    EXPECT_EQ(conta(nuovo, QStringLiteral("liste")), 0);
}

// "padron" cards added into the open archive: codes normalised, the city twice, the structure fields
// left empty; with the box of the cards cleared the conversion still takes every card.
TEST_F(Importa, PadronAddedIntoTheOpenArchive)
{
    const QString vecchio = legacy(QStringLiteral("padron.mdb"), {{QStringLiteral("padron"), kPadron}});
    const char *codici[] = {"12-ABC-XYZ", "5-12-ABC", "ABC", "12-ABC-", "12 -ABC-XYZ"};
    for (const char *c : codici)
        aggiungiRiga(vecchio, QStringLiteral("padron"),
                     {{"apellido", QString::fromLatin1(c)}, {"nombre", "N"}, {"anonac", 1970}, {"nro", "5"},
                      {"depto", "B"}, {"localidad", "ROMA"}, {"pais", 89}, {"email", "a@b"}, {"fax", "9"},
                      {"redactor", "R"}, {"consejo", QString::fromLatin1(c)}, {"ocupacenso", 3}});
    const QString aperto = copiaModello(QStringLiteral("aperto.mdb"));
    aggiungiRiga(aperto, QStringLiteral("schedap"), {{"cognome", "GIA QUI"}});
    apri(aperto);

    rispondi(true, QString(), false);
    vb::FileDialogScript::push(vecchio);
    main().m_t14->trigger();
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
    ASSERT_EQ(viste.size(), 1);
    EXPECT_EQ(viste[0].caption, QStringLiteral("File Ex Padron..."));
    EXPECT_EQ(viste[0].righe, QStringList{"N.5 Schede Aderenti"});
    EXPECT_EQ(vb::ModalScript::log(), QStringList{"LogFR"});  // nothing skipped: no Doppi

    EXPECT_EQ(PercorsoDB, aperto);
    EXPECT_EQ(Lista::existing()->Data1->recordset().recordCount(), 6);
    EXPECT_EQ(colonna(aperto, QStringLiteral("consiglio from schedap where tipo = 2 order by id")),
              (QStringList{"12 -ABC-XYZ", "12-ABC-", "12-ABC", "5-12-ABC", "ABC"}));
    const QList<QVariantList> r = righe(
        aperto, QStringLiteral("select * from schedap where cognome = \"12-ABC-XYZ\""));
    ASSERT_EQ(r.size(), 1);
    const QVariantList atteso = {2, "12-ABC-XYZ", "N", "", QVariant(), 1970, "", "5", "B", 89, "", "ROMA", "ROMA",
                                 "", "", "9", "a@b", "", 3, QVariant(), QVariant(), QVariant(), "R", QVariant(),
                                 QVariant(), "", "12-ABC", false};
    EXPECT_EQ(r[0], atteso);
}

// Another archive merged twice: every card comes each time, a register row the target holds is
// listed in Doppi instead, a council the target's history follows brings none of its quarters.
TEST_F(Importa, EscLeavesTheWindowAndBringsNothingIn)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    aggiungiRiga(altro, QStringLiteral("schedap"), {{"tipo", 1}, {"cognome", "Verdi"}, {"consiglio", "ROMA"}});
    apri(arch);
    bool chiusa = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto *f = qobject_cast<LogFR *>(&w);
        ASSERT_NE(f, nullptr);
        QTest::keyClick(f, Qt::Key_Escape);
        chiusa = !f->isVisible();
        if (!chiusa)
            f->Command2->click();
    });
    vb::FileDialogScript::push(altro);
    main().m_t14->trigger();
    EXPECT_TRUE(chiusa);
    EXPECT_EQ(conta(arch, QStringLiteral("schedap")), 0);
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
}

TEST_F(Importa, AnotherArchiveMergedWithItsDuplicatesAndHistory)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    aggiungiRiga(arch, QStringLiteral("locali"), {{"consiglio", "ROMA"}, {"indirizzo", "Via Roma 1"}, {"responsabile", "Rossi"}});
    aggiungiRiga(arch, QStringLiteral("materiali"), {{"consiglio", "ROMA"}, {"libri", 1}});
    aggiungiRiga(arch, QStringLiteral("pubblicazioni"), {{"consiglio", "ROMA"}, {"nome", "Notiziario"}, {"quartiere", "CENTRO"}});
    aggiungiRiga(arch, QStringLiteral("testa"), {{"consiglio", "ROMA"}});
    aggiungiRiga(arch, QStringLiteral("liste"), {{"consiglio", "ROMA"}, {"data", QDate(2020, 3, 31)}, {"numero", 5}});

    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    aggiungiRiga(altro, QStringLiteral("schedap"),
                 {{"tipo", 1}, {"cognome", "Verdi"}, {"nome", "Anna"}, {"datan", QDate(1970, 1, 2)}, {"consiglio", "ROMA"},
                  {"osservazioni", "riga 1\r\nriga 2"}, {"doppio", true}});
    aggiungiRiga(altro, QStringLiteral("schedap"), {{"tipo", 2}, {"cognome", "Bianchi"}, {"consiglio", "MILANO"}});
    const Campi locali[] = {
        {{"consiglio", "roma"}, {"indirizzo", "VIA ROMA 1"}, {"responsabile", "Neri"}},  // held, other case
        {{"consiglio", "ROMA"}, {"indirizzo", "Via \"Nuova\" 3"}, {"responsabile", "Gialli"}},
        {{"consiglio", "MILANO"}, {"responsabile", "Blu"}},  // no address
    };
    for (const Campi &c : locali)
        aggiungiRiga(altro, QStringLiteral("locali"), c);
    for (const char *c : {"ROMA", "MILANO", "MILANO"})
        aggiungiRiga(altro, QStringLiteral("materiali"), {{"consiglio", QString::fromLatin1(c)}, {"libri", 2}});
    aggiungiRiga(altro, QStringLiteral("pubblicazioni"), {{"consiglio", "ROMA"}, {"nome", "Notiziario"}, {"quartiere", "centro"}});
    aggiungiRiga(altro, QStringLiteral("pubblicazioni"), {{"consiglio", "ROMA"}, {"nome", "Notiziario"}, {"quartiere", "NORD"}, {"tiratura", 2.5}});
    aggiungiRiga(altro, QStringLiteral("testa"), {{"consiglio", "ROMA"}, {"responsabile", "X"}});
    aggiungiRiga(altro, QStringLiteral("testa"), {{"consiglio", "MILANO"}, {"responsabile", "Y"}, {"note", "n"}});
    aggiungiRiga(altro, QStringLiteral("liste"), {{"consiglio", "ROMA"}, {"data", QDate(2021, 3, 31)}, {"numero", 7}});
    for (int n : {8, 9})
        aggiungiRiga(altro, QStringLiteral("liste"), {{"consiglio", "MILANO"}, {"data", QDate(2021, 3, 31)}, {"numero", n}, {"note", "q"}});
    apri(arch);

    rispondi(true);
    rispondiDoppi();
    vb::FileDialogScript::push(altro);
    main().m_t14->trigger();
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
    ASSERT_EQ(viste.size(), 1);
    EXPECT_EQ(viste[0].righe, (QStringList{"N.2Schede Aderenti/Struttura", "N.3 Schede per Locali", "N.3 Schede per Materiali",
                                           "N.2 Schede per Pubblicazioni", "N.2 Storici Strutturali"}));
    EXPECT_EQ(viste[0].consigli, (QStringList{"MILANO", "ROMA"}));
    ASSERT_EQ(doppi.size(), 3);
    EXPECT_EQ(doppi[0], QStringList{"roma - VIA ROMA 1 - Neri"});
    EXPECT_EQ(doppi[1], QStringList{"ROMA - centro - Notiziario"});
    // Materials go by the council alone: the second MILANO row meets the first one just added.
    EXPECT_EQ(doppi[2], (QStringList{"MILANO", "ROMA"}));

    // The cards in council and surname order, every field as the source holds it, new keys.
    const QString ordine = QStringLiteral("select * from schedap order by id");
    EXPECT_EQ(righe(arch, ordine), righe(altro, QStringLiteral("select * from schedap order by consiglio, cognome")));
    EXPECT_EQ(colonna(arch, QStringLiteral("responsabile from locali order by id")), (QStringList{"Rossi", "Blu", "Gialli"}));
    EXPECT_EQ(colonna(arch, QStringLiteral("consiglio from materiali order by id")), (QStringList{"ROMA", "MILANO"}));
    EXPECT_EQ(colonna(arch, QStringLiteral("quartiere from pubblicazioni order by id")), (QStringList{"CENTRO", "NORD"}));
    EXPECT_EQ(righe(arch, QStringLiteral("select * from testa order by id")),
              (QList<QVariantList>{{"ROMA", "", ""}, {"MILANO", "Y", "n"}}));
    EXPECT_EQ(righe(arch, QStringLiteral("select * from liste order by id")),
              (QList<QVariantList>{{"ROMA", QDate(2020, 3, 31), 5, ""}, {"MILANO", QDate(2021, 3, 31), 8, "q"},
                                   {"MILANO", QDate(2021, 3, 31), 9, "q"}}));
    EXPECT_EQ(Lista::existing()->Data1->recordset().recordCount(), 2);

    // Again: the cards come a second time, every register row is listed, the history brings nothing.
    viste.clear();
    doppi.clear();
    rispondi(true);
    rispondiDoppi();
    vb::FileDialogScript::push(altro);
    main().m_t14->trigger();
    ASSERT_EQ(doppi.size(), 3);
    EXPECT_EQ(doppi[0], (QStringList{"MILANO -  - Blu", "roma - VIA ROMA 1 - Neri", "ROMA - Via \"Nuova\" 3 - Gialli"}));
    EXPECT_EQ(doppi[1], (QStringList{"ROMA - centro - Notiziario", "ROMA - NORD - Notiziario"}));
    EXPECT_EQ(doppi[2], (QStringList{"MILANO", "MILANO", "ROMA"}));
    EXPECT_EQ(conta(arch, QStringLiteral("schedap")), 4);
    EXPECT_EQ(conta(arch, QStringLiteral("locali")), 3);
    EXPECT_EQ(conta(arch, QStringLiteral("testa")), 2);
    EXPECT_EQ(conta(arch, QStringLiteral("liste")), 3);
}

// A text dump read into tmp.mdb and merged, with the cards' box cleared: the registers come, the
// cards do not.
TEST_F(Importa, TextDumpReadBackAndMerged)
{
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    aggiungiRiga(altro, QStringLiteral("schedap"), {{"cognome", "Verdi"}, {"consiglio", "ROMA"}});
    aggiungiRiga(altro, QStringLiteral("locali"), {{"consiglio", "ROMA"}, {"indirizzo", "Via Po 1"}, {"npaese", 89}});
    aggiungiRiga(altro, QStringLiteral("testa"), {{"consiglio", "ROMA"}});
    aggiungiRiga(altro, QStringLiteral("liste"), {{"consiglio", "ROMA"}, {"data", QDate(2022, 6, 30)}, {"numero", 11}});
    const QString dump = file(QStringLiteral("altro.csv"));
    esporta_testo(altro, dump);

    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    apri(arch);
    rispondi(true, QString(), false);
    vb::FileDialogScript::push(dump);
    main().m_t14->trigger();
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join('\n').toStdString();
    ASSERT_EQ(viste.size(), 1);
    EXPECT_EQ(viste[0].caption, QStringLiteral("File Nuve..."));
    EXPECT_EQ(FileImporta, file(QStringLiteral("tmp.mdb")));
    EXPECT_EQ(conta(arch, QStringLiteral("schedap")), 0);
    for (const char *t : {"locali", "testa", "liste"}) {
        SCOPED_TRACE(t);
        const QString q = "select * from " + QString::fromLatin1(t) + " order by id";
        EXPECT_EQ(righe(arch, q), righe(altro, q));
    }
}

// Rows and values the target refuses are left out, counted per table and told once at the end.
TEST_F(Importa, RefusedRowsAndValuesAreSummedUp)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    sql(arch, "CREATE TRIGGER no_rifiuto BEFORE INSERT ON schedap WHEN NEW.cognome = 'RIFIUTO' "
              "BEGIN SELECT RAISE(ABORT, 'scheda rifiutata'); END;");
    // The source is an archive whose surnames and persons in charge take longer texts than the target's.
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    sql(altro, "UPDATE MSysFields SET size = 255 WHERE fieldName IN ('responsabile', 'cognome')");
    for (const char *c : {"Rossi", "RIFIUTO", "Bianchi"})
        aggiungiRiga(altro, QStringLiteral("schedap"), {{"cognome", QString::fromLatin1(c)}, {"nome", "N"}});
    aggiungiRiga(altro, QStringLiteral("schedap"), {{"cognome", QString(51, QLatin1Char('y'))}, {"nome", "Lungo"}});
    aggiungiRiga(altro, QStringLiteral("locali"), {{"consiglio", "ROMA"}, {"responsabile", QString(60, QLatin1Char('x'))}});
    apri(arch);

    rispondi(true);
    vb::FileDialogScript::push(altro);
    main().m_t14->trigger();
    const QStringList m = messaggi();
    ASSERT_EQ(m.size(), 1);
    EXPECT_TRUE(m[0].startsWith(QStringLiteral("Alcuni dati del file non sono stati importati:\n"
                                               "Tabella \"schedap\": righe rifiutate 1, valori non accettati 1 (")))
        << m[0].toStdString();
    EXPECT_TRUE(m[0].contains(QStringLiteral("\nTabella \"locali\": righe rifiutate 0, valori non accettati 1 (\"responsabile\" = \"xxx")))
        << m[0].toStdString();
    EXPECT_TRUE(m[0].endsWith(QStringLiteral(" | ATTENZIONE")));
    EXPECT_EQ(colonna(arch, QStringLiteral("nome from schedap order by id")), (QStringList{"N", "N", "Lungo"}));
    EXPECT_EQ(colonna(arch, QStringLiteral("cognome from schedap order by id")), (QStringList{"Bianchi", "Rossi", ""}));
    EXPECT_EQ(righe(arch, QStringLiteral("select id, consiglio, responsabile from locali")),
              (QList<QVariantList>{{"ROMA", ""}}));
}

// The cards go over in groups: a card a rule of the target refuses (ABORT, which takes its whole group
// back) is the only one left out, and the rows the target's own triggers write into another table do
// not count as cards.
TEST_F(Importa, CardsRefusedInAGroupAreTheOnlyOnesLeftOut)
{
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    {
        db::Database d = db::openDatabase(altro);
        db::WriteTransaction t(d);
        db::Recordset rs = d.openRecordset(QStringLiteral("select * from schedap"));
        for (int i = 0; i < 150; ++i) {
            rs.addNew();
            rs.setValue(QStringLiteral("cognome"), QStringLiteral("C%1").arg(i, 3, 10, QLatin1Char('0')));
            rs.setValue(QStringLiteral("nome"), i == 10 || i == 60 || i == 100 ? QStringLiteral("RIFIUTO") : QStringLiteral("N"));
            rs.update();
        }
        t.commit();
        d.close();
    }
    for (const int variante : {0, 1, 2}) {
        const bool eco = variante == 1;
        SCOPED_TRACE(eco ? "with a trigger writing elsewhere" : variante == 2 ? "a rule keeping the rows before" : "a rule refusing three cards");
        Lista::unload();
        QFile::remove(file(QStringLiteral("arch.mdb")));
        const QString arch = copiaModello(QStringLiteral("arch.mdb"));
        sql(arch, variante == 2 ? "CREATE TRIGGER no_rifiuto BEFORE INSERT ON schedap WHEN NEW.nome = 'RIFIUTO' "
                                  "BEGIN SELECT RAISE(FAIL, 'scheda rifiutata'); END;"
                                : "CREATE TRIGGER no_rifiuto BEFORE INSERT ON schedap WHEN NEW.nome = 'RIFIUTO' "
                                  "BEGIN SELECT RAISE(ABORT, 'scheda rifiutata'); END;");
        if (eco)
            sql(arch, "CREATE TABLE eco (x TEXT); CREATE TRIGGER eco AFTER INSERT ON schedap "
                      "BEGIN INSERT INTO eco (x) VALUES (NEW.cognome); END;");
        apri(arch);
        vb::MsgBoxScript::reset();
        rispondi(true);
        vb::FileDialogScript::push(altro);
        main().m_t14->trigger();
        const QStringList m = messaggi();
        ASSERT_EQ(m.size(), 1) << m.join('\n').toStdString();
        EXPECT_TRUE(m[0].startsWith(QStringLiteral("Alcuni dati del file non sono stati importati:\n"
                                                   "Tabella \"schedap\": righe rifiutate 3, valori non accettati 0 (")))
            << m[0].toStdString();
        QStringList attese;
        for (int i = 0; i < 150; ++i)
            if (i != 10 && i != 60 && i != 100)
                attese << QStringLiteral("C%1").arg(i, 3, 10, QLatin1Char('0'));
        EXPECT_EQ(colonna(arch, QStringLiteral("cognome from schedap order by cognome")), attese);
        if (eco)
            EXPECT_EQ(conta(arch, QStringLiteral("eco")), 147);
    }
}

// A card of the other archive holding values no card of the program holds (a surname longer than its
// field, a text in a number or date field, a number past its field's range) goes in with the checks
// of the other roads in: each such value is left out, counted and told, and the card's other values
// and the other cards go in.
TEST_F(Importa, CardValuesAreCheckedAsOnEveryOtherRoad)
{
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    for (int i = 0; i < 60; ++i)
        aggiungiRiga(altro, QStringLiteral("schedap"), {{"cognome", QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'))}, {"nome", "N"}});
    // values written past the program's own checks
    sql(altro, "UPDATE schedap SET cognome = 'C05' || substr('xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx', 1, 57) "
               "WHERE cognome = 'C05';"
               "UPDATE schedap SET tipo = 'abc' WHERE cognome = 'C20';"
               "UPDATE schedap SET datan = '31/02/2020' WHERE cognome = 'C30';"
               "UPDATE schedap SET paese = 3000000000 WHERE cognome = 'C40';");
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    apri(arch);
    rispondi(true);
    vb::FileDialogScript::push(altro);
    main().m_t14->trigger();
    const QStringList m = messaggi();
    ASSERT_EQ(m.size(), 1) << m.join('\n').toStdString();
    EXPECT_TRUE(m[0].startsWith(QStringLiteral("Alcuni dati del file non sono stati importati:\n"
                                               "Tabella \"schedap\": righe rifiutate 0, valori non accettati 4 (")))
        << m[0].toStdString();
    EXPECT_EQ(conta(arch, QStringLiteral("schedap")), 60);
    // Each value out of its field's bounds is left empty; the card's other values are there.
    const auto valori = righe(arch, QStringLiteral("select id, cognome, tipo, datan, paese, nome from schedap order by id"));
    ASSERT_EQ(valori.size(), 60);
    for (const QVariantList &r : valori) {
        SCOPED_TRACE(r.value(0).toString().toStdString());
        EXPECT_LE(r.value(0).toString().size(), 50);
        EXPECT_EQ(r.value(4), QVariant("N"));
    }
    const auto di = [&](const char *cognome) {
        for (const QVariantList &r : valori)
            if (r.value(0).toString() == QLatin1String(cognome))
                return r;
        return QVariantList();
    };
    EXPECT_EQ(di("C20").value(1), QVariant());
    EXPECT_EQ(di("C30").value(2), QVariant());
    EXPECT_EQ(di("C40").value(3), QVariant());
    // and the archive can then be dumped
    const QString dump = file(QStringLiteral("arch.csv"));
    EXPECT_NO_THROW(esporta_testo(arch, dump));
}

// A failure midway (the target cannot take premises at all) undoes the cards already added: the
// archive stays as it was, the user is told, and the window stays open.
TEST_F(Importa, FailureMidwayLeavesTheTargetUnchanged)
{
    const QString arch = copiaModello(QStringLiteral("arch.mdb"));
    aggiungiRiga(arch, QStringLiteral("schedap"), {{"cognome", "Rossi"}});
    sql(arch, "CREATE TRIGGER guasto BEFORE INSERT ON locali BEGIN SELECT funzione_che_non_esiste(); END;");
    const QString altro = copiaModello(QStringLiteral("altro.mdb"));
    aggiungiRiga(altro, QStringLiteral("schedap"), {{"cognome", "Verdi"}});
    aggiungiRiga(altro, QStringLiteral("locali"), {{"consiglio", "ROMA"}, {"indirizzo", "Via Po 1"}});
    aggiungiRiga(altro, QStringLiteral("materiali"), {{"consiglio", "ROMA"}});
    aggiungiRiga(arch, QStringLiteral("materiali"), {{"consiglio", "ROMA"}});  // a Doppi line before the failure
    apri(arch);
    // Every row of every table (the file itself keeps the keys handed out, as after any undone change).
    const auto tutto = [](const QString &archivio) {
        QList<QVariantList> out;
        for (const char *t : {"schedap", "locali", "materiali", "pubblicazioni", "testa", "liste"})
            out += righe(archivio, "select * from " + QString::fromLatin1(t) + " order by id");
        return out;
    };
    const QList<QVariantList> prima = tutto(arch);

    bool aperta = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto *f = qobject_cast<LogFR *>(&w);
        ASSERT_NE(f, nullptr);
        f->Command1->click();
        aperta = f->isVisible();
        f->Command2->click();
    });
    vb::FileDialogScript::push(altro);
    main().m_t14->trigger();
    EXPECT_TRUE(aperta);
    const QStringList m = messaggi();
    ASSERT_EQ(m.size(), 1);
    EXPECT_TRUE(m[0].startsWith(QStringLiteral("Importazione interrotta: l'archivio è rimasto com'era.\n") + arch + "\n"))
        << m[0].toStdString();
    EXPECT_TRUE(m[0].contains(QStringLiteral("funzione_che_non_esiste")));
    EXPECT_EQ(vb::ModalScript::log(), QStringList{"LogFR"});  // no Doppi
    EXPECT_FALSE(Doppi::isLoaded());
    EXPECT_EQ(tutto(arch), prima);
    EXPECT_EQ(colonna(arch, QStringLiteral("cognome from schedap")), QStringList{"Rossi"});
    EXPECT_EQ(PercorsoDB, arch);

    // A conversion that fails midway: the new archive holds no card, the open archive stays the current one.
    sql(file(QStringLiteral("model.mdp")),
        "CREATE TRIGGER guasto BEFORE INSERT ON locali BEGIN SELECT funzione_che_non_esiste(); END;");
    const QString vecchio = legacy(QStringLiteral("vecchio.mdb"), {{QStringLiteral("fichas"), kFichas}, {QStringLiteral("locales"), kLocales}});
    aggiungiRiga(vecchio, QStringLiteral("fichas"), {{"apellido", "GARCIA"}, {"consejo", "ROMA"}});
    aggiungiRiga(vecchio, QStringLiteral("locales"), {{"consejo", "ROMA"}, {"direccion", "VIA PO 1"}});
    vb::MsgBoxScript::reset();
    vb::ModalScript::reset();
    // The user chose to replace an archive of theirs: it stays whole, byte for byte, until a run commits.
    const QString nuovo = copiaModello(QStringLiteral("nuovo.mdb"));
    aggiungiRiga(nuovo, QStringLiteral("schedap"), {{"cognome", "Esistente"}});
    const QByteArray nuovoPrima = testutil::readFile(nuovo);
    aperta = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto *f = qobject_cast<LogFR *>(&w);
        ASSERT_NE(f, nullptr);
        vb::FileDialogScript::push(nuovo);
        f->Command1->click();
        aperta = f->isVisible();
        f->Command2->click();
    });
    vb::FileDialogScript::push(vecchio);
    main().m_t11->trigger();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.startsWith(
        QStringLiteral("Importazione interrotta: l'archivio è rimasto com'era.\n") + nuovo + "\n"));
    EXPECT_TRUE(aperta);
    EXPECT_EQ(testutil::readFile(nuovo), nuovoPrima);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral(".nuovo.mdb.nuovo"))));
    EXPECT_EQ(PercorsoDB, arch);
    EXPECT_EQ(Lista::existing()->Data1->databaseName(), arch);
}
