// A model that holds a rule of the user's (a unique index): every road that fills a new file from it
// (the filtered export, reading a text dump, the transfer sheet's conversion) refuses the one card that
// breaks the rule, counts it, and puts in the rest.
#include "tests/shell/fixture.h"

#include "exchange/ConvertiEX_MD.h"
#include "exchange/LogFR.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/forms/filedialog.h"
#include "platform/xlsx/xlsx.h"
#include "shell/Progresso.h"

using namespace Globali;

namespace {

using testutil::aggiungiRiga;
using testutil::conta;

// Fixture for the unique-index test: it opens an archive with the same person twice, while the
// model that new files are filled from has a unique index on surname and name.
struct RegolaUnica : ShellFixture {
    QString archivio;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ShellFixture::SetUp());
        // The model and the Italian language file are copied next to the test files before
        // anything opens them.
        for (const char *f : {"model.mdp", "lingua/italiano.mdb"})
            ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QString::fromLatin1(f)));
        PercorsoDB.clear();
        FileImporta.clear();
        importa_testo_riepilogo.clear();
        Main::instance().Show();

        // The open archive has no such rule, and holds the same person twice.
        archivio = copiaModello(QStringLiteral("arch.mdb"));
        for (const char *c : {"Rossi Mario", "Bianchi Anna", "Rossi Mario", "Verdi Luca"}) {
            const QStringList n = QString::fromLatin1(c).split(u' ');
            aggiungiRiga(archivio, QStringLiteral("schedap"),
                         {{"cognome", n[0]}, {"nome", n[1]}, {"tipo", 1}, {"consiglio", "ROMA"}});
        }
        // The rule goes on the model only, after the archive is filled, so the archive itself
        // keeps both "Rossi Mario" cards.
        db::Database m = db::openDatabase(file(QStringLiteral("model.mdp")));
        m.createIndex(QStringLiteral("schedap"), QStringLiteral("una_persona"), {QStringLiteral("cognome"), QStringLiteral("nome")},
                      true);
        m.close();

        // The archive is opened through the menu action with a scripted file dialog; the assertion
        // checks it really became the current archive.
        vb::FileDialogScript::push(archivio);
        Main::instance().m_t11->trigger();
        ASSERT_EQ(PercorsoDB, archivio);
        // Messages from opening are dropped so that each road below sees only its own.
        vb::MsgBoxScript::reset();
    }

    // Windows are unloaded before the base teardown so none of them survives into the next test.
    void TearDown() override
    {
        ConvertiEX_MD::unload();
        LogFR::unload();
        Progresso::unload();
        Lista::unload();
        ShellFixture::TearDown();
        PercorsoDB.clear();
        FileImporta.clear();
    }

    // Lists "surname name" for each card of a file in surname order, or a single marker line when
    // the file was never written.
    QStringList cognomi(const QString &arch) const
    {
        QStringList out;
        if (!QFile::exists(arch))
            return {QStringLiteral("(nessun file)")};
        for (const QVariantList &r : testutil::righe(arch, QStringLiteral("select id, cognome, nome from schedap order by cognome")))
            out << r[0].toString() + u' ' + r[1].toString();
        return out;
    }
};

// Four cards minus the duplicate, in surname order: what every road must leave in its new file.
const QStringList kUnaVolta = {"Bianchi Anna", "Rossi Mario", "Verdi Luca"};

TEST_F(RegolaUnica, TheCardThatBreaksTheModelsUniqueRuleIsRefusedAndCountedOnEveryRoad)
{
    {
        SCOPED_TRACE("Esporta Con Filtro");
        const QString esportato = file(QStringLiteral("esportato.mdb"));
        vb::FileDialogScript::push(esportato);
        // The filtered export copies the open archive into a new file: 4 cards, 1 refused, 3
        // copied.
        Main::instance().m_exp_FL->trigger();
        const QString m = testutil::messaggi().join(u'\n');
        EXPECT_EQ(m, esportato + QStringLiteral(" >>> Esportazione incompleta:\nschede non copiate: 1"));
        EXPECT_EQ(cognomi(esportato), kUnaVolta);
    }
    {
        SCOPED_TRACE("Aggiungi da altro Archivio, a text dump");
        vb::MsgBoxScript::reset();
        const QString dump = file(QStringLiteral("arch.csv"));
        // The dump is written first; the import then reads it back into tmp.mdb, which must keep
        // the rule too.
        esporta_testo(archivio, dump);
        Progresso::unload();
        int finestre = 0;
        // Answers the import window once, counting windows and pressing start.
        vb::ModalScript::push([&](QWidget &w) {
            auto *f = qobject_cast<LogFR *>(&w);
            ASSERT_NE(f, nullptr);
            ++finestre;
            f->Command1->click();
        });
        vb::FileDialogScript::push(dump);
        Main::instance().m_t14->trigger();
        const QString m = testutil::messaggi().join(u'\n');
        EXPECT_EQ(finestre, 1) << m.toStdString();
        EXPECT_TRUE(m.contains(QStringLiteral("righe rifiutate 1"))) << m.toStdString();
        EXPECT_EQ(cognomi(file(QStringLiteral("tmp.mdb"))), kUnaVolta);
        // The merge into the open archive itself has no rule: 4 cards already there plus 3 from
        // tmp.mdb give 7.
        EXPECT_EQ(conta(archivio, QStringLiteral("schedap")), 7);
    }
    {
        SCOPED_TRACE("Converti Foglio Excel in Mdb per Nuve");
        vb::MsgBoxScript::reset();
        xl::Workbook libro(1);
        xl::Worksheet &s = libro.worksheet(0);
        const QStringList campi = {"tipo", "cognome", "nome"};
        // Field names go in row 2 and cards start at row 4.
        for (int j = 0; j < campi.size(); ++j)
            s.setValue(2, j + 1, campi[j]);
        int riga = 4;
        // The third card differs from the first only in letter case, yet is the one card expected
        // to be refused.
        for (const char *c : {"Rossi Mario", "Bianchi Anna", "ROSSI MARIO", "Verdi Luca"}) {
            const QStringList n = QString::fromLatin1(c).split(u' ');
            s.setValue(riga, 1, 1);
            s.setValue(riga, 2, n[0]);
            s.setValue(riga++, 3, n[1]);
        }
        const QString foglio = file(QStringLiteral("foglio.xlsx"));
        libro.saveAs(foglio);
        const QString nuovo = file(QStringLiteral("foglio.mdb"));
        ConvertiEX_MD &f = ConvertiEX_MD::instance();
        f.Text1->setText(foglio);
        f.Text2->setText(nuovo);
        f.Command4->click();
        const QString m = testutil::messaggi().join(u'\n');
        EXPECT_TRUE(m.contains(QStringLiteral("righe non convertite: 1"))) << m.toStdString();
        EXPECT_EQ(cognomi(nuovo), kUnaVolta);
    }
}

}  // namespace
