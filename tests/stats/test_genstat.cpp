// The statistics window: sort keys and the order they give, the sub-council test and the exclusions of
// a coordinator's statistics, the list's filter carried over to premises and publications, the level
// choice.
#include "tests/stats/genstat_fixture.h"

#include <QTest>

#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "common/Globali.h"

namespace genstat_test {
namespace {

// Each pair is a code and the key CONVERTI_CONS must give for it; for example "3-7-TORVA" gives
// "-AVROT-007-003", its segments in reverse order with each one's characters reversed and the
// short numbers padded.
TEST(GenSTATChiave, ChiaviDeiCodici)
{
    const std::pair<const char *, const char *> casi[] = {
        {"TORVA", "-AVROT"},          {"9-TORVA", "-AVROT-009"},    {"10-TORVA", "-AVROT-01"},
        {"12-TORVA", "-AVROT-21"},    {"EST-TORVA", "-AVROT-TSE"},  {"TORVA-6", "-Z6Z-AVROT"},
        {"5", "-Z5Z"},                {"NORD-4-5", "-Z4Z-Z5Z-DRON"}, {"3-7-TORVA", "-AVROT-007-003"},
        {"", "-"},                    {"TORVA-", "--AVROT"},        {"0-TORVA", "-AVROT-0"},
        // More than ten segments are taken whole.
        {"1-2-3-4-5-6-7-8-9-10-11-A", "-A-11-01-009-008-007-006-005-004-003-002-001"},
    };
    for (const auto &[codice, chiave] : casi)
        EXPECT_EQ(GenSTAT::CONVERTI_CONS(QString::fromUtf8(codice)), QString::fromUtf8(chiave)) << codice;
}

TEST(GenSTATChiave, SottoConsiglio)
{
    // Each case is two codes and whether crt2cons treats the second as under the first; equal
    // codes and a difference only of letter case both give false.
    const std::tuple<const char *, const char *, bool> casi[] = {
        {"3-TORVA", "TORVAMARE", true}, {"3-TORVA", "2-TORVA", false}, {"TORVA", "TORVA", false},
        {"4-5", "4-5-6", true},         {"TORVA", "torvamare", false}, {"MARE", "1-TORVAMARE-3", true},
    };
    for (const auto &[a, b, atteso] : casi)
        EXPECT_EQ(GenSTAT::crt2cons(QString::fromUtf8(a), QString::fromUtf8(b)), atteso) << a << " " << b;
}

TEST_F(GenSTATTest, RigeneraRiordinaDatiSecondoLaChiave)
{
    GenSTAT &g = apri();
    const QStringList codici = {"12-TORVA", "EST-TORVA", "TORVA", "10-TORVA", "9-TORVA", "3-7-TORVA"};
    {
        // The rows go straight into the scratch database's dati table, which is closed before
        // ORDINA_xx reads it back.
        db::Database d = db::openDatabase(vb::AppFile(QStringLiteral("tempX.mdb")));
        for (const QString &c : codici)
            testutil::aggiungiRiga(d, QStringLiteral("dati"),
                                   {{QStringLiteral("consiglio"), c}, {QStringLiteral("l1"), 1.0},
                                    {QStringLiteral("Consigliin"), QStringLiteral("x")}});
        d.close();
    }
    g.ORDINA_xx();
    QStringList ordine;
    for (const QVariantList &r : dati(QStringLiteral("consiglio")))
        ordine << r.at(0).toString();
    // This order follows the keys of the first test: "-AVROT" sorts before "-AVROT-007-003",
    // "-AVROT-009", "-AVROT-01", "-AVROT-21" and "-AVROT-TSE".
    EXPECT_EQ(ordine, QStringList({"TORVA", "3-7-TORVA", "9-TORVA", "10-TORVA", "12-TORVA", "EST-TORVA"}));
}

TEST_F(GenSTATTest, LivelloRiempieConsigliEClickEscludeICoordinatoriInterni)
{
    scheda(1, 6, QStringLiteral("MARE"));
    scheda(1, 6, QStringLiteral("1-TORVAMARE"));
    scheda(1, 6, QStringLiteral("2-MARE"));
    scheda(1, 6, QStringLiteral("2-MARE"));
    scheda(1, 5, QStringLiteral("LAGO"));  // another level
    scheda(2, 6, QStringLiteral("FIUME")); // an adherent
    GenSTAT &g = apri();
    // The council list stays empty until a level is chosen.
    EXPECT_EQ(g.List1->count(), 0);

    g.Combo1[2].setCurrentIndex(2);  // Coordinatore
    QStringList voci;
    for (int i = 0; i < g.List1->count(); ++i)
        voci << g.List1->item(i)->text();
    // The level 5 card and the adherent's card are not listed, and the duplicate 2-MARE shows
    // twice.
    EXPECT_EQ(voci, QStringList({"MARE", "1-TORVAMARE", "2-MARE", "2-MARE"}));

    g.List1->setCurrentRow(0);
    // Choosing MARE excludes 1-TORVAMARE, but not 2-MARE, whose code ends as the council's.
    EXPECT_EQ(g.CondConsStat, QStringLiteral(" AND InStr(UCase(consiglio), \"1-TORVAMARE\") = 0"));

    // Typing into the level's edit field leaves the list alone.
    g.Combo1[2].setEditText(QStringLiteral("Coo"));
    EXPECT_EQ(g.List1->count(), 4);
    // Another level: no exclusions.
    g.Combo1[2].setCurrentIndex(1);
    // Level index 1 lists only the level 5 card, LAGO.
    EXPECT_EQ(g.List1->count(), 1);
    g.List1->setCurrentRow(0);
    EXPECT_TRUE(g.CondConsStat.isEmpty());
}

TEST_F(GenSTATTest, FiltroDellaListaPortatoSuLocaliEPubblicazioni)
{
    Lista &l = Lista::instance();
    l.Show();
    // The address box: premises only; the city box: both; the country combo: both.
    auto colonna = [&](const QString &campo) {
        // Finds the grid column bound to a field, ignoring case, or -1 when there is none.
        for (int d = 0; d < l.TDBGrid1->Columns().Count(); ++d)
            if (l.TDBGrid1->Columns(d).DataField().compare(campo, Qt::CaseInsensitive) == 0)
                return d;
        return -1;
    };
    ASSERT_GE(colonna(QStringLiteral("Indirizzo")), 0);
    // The value is seven characters long, which gives mid(Indirizzo,1, 7), and each of its quotes
    // is doubled inside the quoted literal.
    l.Text1[colonna(QStringLiteral("Indirizzo"))].setText(QStringLiteral("Via \"A\""));
    l.Text1[colonna(QStringLiteral("cittaA"))].setText(QStringLiteral("Ro"));
    // A surname filter appears in neither condition below.
    l.Text1[colonna(QStringLiteral("cognome"))].setText(QStringLiteral("Rossi"));
    // The country combo's index 3 becomes nPAESE = 3.
    l.Combo1[6].setCurrentIndex(3);
    GenSTAT &g = apri();
    EXPECT_EQ(g.CondRisStat, QStringLiteral(" and mid(Città,1, 2) = \"Ro\" and mid(Indirizzo,1, 7) = \"Via \"\"A\"\"\""
                                            " and nPAESE = 3"));
    // The publications condition drops the address clause but keeps the city and the country.
    EXPECT_EQ(g.CondRisStatPub, QStringLiteral(" and mid(Città,1, 2) = \"Ro\" and nPAESE = 3"));
}

}  // namespace
}  // namespace genstat_test
