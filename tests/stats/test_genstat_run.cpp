// The generators of the statistics run from the window's buttons: the rows they leave in dati, the
// workbooks written from them (read back), "Rigenera Ultima", and a run stopped midway.
#include "tests/stats/genstat_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTest>
#include <QTimer>

#include "cards/Sch_loc.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/runtime/settings.h"
#include "common/Globali.h"

namespace genstat_test {
namespace {

const QString kCampi = QStringLiteral("Nome, consiglio, l1, l2, l3, l4, l5, l6, aderenti, locali, pubblicazioni, "
                                      "tiratura, paese, cittaa");

QVariantList riga(const char *nome, const char *consiglio, std::initializer_list<double> livelli, double aderenti,
                  QVariant locali, QVariant pubbl, QVariant tiratura, QVariant paese = {}, QVariant citta = {})
{
    QVariantList r{nome ? QVariant(QString::fromUtf8(nome)) : QVariant(), QString::fromUtf8(consiglio)};
    if (livelli.size() == 0) {
        for (int i = 0; i < 6; ++i)
            r << QVariant();
        r << QVariant();
    } else {
        double somma = 0;
        for (double l : livelli) {
            r << l;
            somma += l;
        }
        r << somma << aderenti;
    }
    r << locali << pubbl << tiratura << paese << citta;
    return r;
}

QString ultimaRic()
{
    return vb::GetSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("ultima_RIC"));
}

class GenSTATRunTest : public GenSTATTest
{
protected:
    void TearDown() override
    {
        GenSTAT::allaCessione = nullptr;
        GenSTATTest::TearDown();
    }
    // Runs `passo` once during the next run, at its first yield that lists the report rows.
    static void duranteLaCorsa(std::function<void(GenSTAT &)> passo)
    {
        GenSTAT::allaCessione = [passo = std::move(passo)](GenSTAT &g) mutable {
            if (g.List2->count() == 0 || !passo)
                return;
            auto p = std::move(passo);
            passo = nullptr;
            p(g);
        };
    }
    // A coordinator's council D.General ROMA with its units: 1-ROMA (numeric) and B-ROMA.
    void consiglioRoma()
    {
        scheda(1, 5, QStringLiteral("ROMA"), QStringLiteral("Bruno"));
        scheda(2, 1, QStringLiteral("ROMA"));
        scheda(1, 4, QStringLiteral("1-ROMA"), QStringLiteral("Carla"));
        scheda(1, 4, QStringLiteral("B-ROMA"), QStringLiteral("Dino"));
        scheda(1, 5, QStringLiteral("B-ROMA"), QStringLiteral("Elio"));
        scheda(1, 2, QStringLiteral("B-ROMA"));  // level 2: read, counted nowhere
        locale(QStringLiteral("ROMA"), 1);
        locale(QStringLiteral("ROMA"), 1);
        locale(QStringLiteral("1-ROMA"), 1);
        pubblicazione(QStringLiteral("B-ROMA"), 1, QVariant(), 100.0);
        pubblicazione(QStringLiteral("B-ROMA"), 1, QVariant(), QVariant());  // no print run: 0
    }
    // A council ROMA led at Coord.Gener. with cards in countries 3, 3 and 7, premises in 7 and 9.
    void consiglioPaesi()
    {
        scheda(1, 7, QStringLiteral("ROMA"), QStringLiteral("Anna"), 3, QStringLiteral("Roma"));
        scheda(1, 4, QStringLiteral("ROMA"), QStringLiteral("Ugo"), 3, QStringLiteral("Roma "));
        scheda(2, 4, QStringLiteral("ROMA"), QString(), 7, QVariant());
        locale(QStringLiteral("ROMA"), 7, QStringLiteral("Roma"));
        locale(QStringLiteral("ROMA"), 9, QStringLiteral("Ostia"));
        pubblicazione(QStringLiteral("ROMA"), 3, QStringLiteral(" Roma"), 250.0);
    }
};

TEST_F(GenSTATRunTest, StatisticaGeneraleUnaRigaPerConsiglio)
{
    consiglioRoma();
    GenSTAT &g = apri();
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 1, QStringLiteral("ROMA")));
    g.Command1->click();

    EXPECT_EQ(dati(kCampi),
              QList<QVariantList>({
                  riga("Bruno", "ROMA", {0, 0, 1, 0, 0}, 1, 2.0, 0.0, 0.0),
                  riga("Carla", "1-ROMA", {0, 0, 0, 1, 0}, 0, 1.0, 0.0, 0.0),
                  riga("Elio", "B-ROMA", {0, 0, 1, 1, 0}, 0, 0.0, 2.0, 100.0),
              }));
    EXPECT_EQ(g.List2->count(), 0);
    EXPECT_EQ(g.Vai->value(), 0);
    EXPECT_TRUE(g.Command1->isEnabled());
    EXPECT_FALSE(g.Command2->isHidden());
    EXPECT_EQ(ultimaRic(), QStringLiteral("2"));

    // The general rows carry no country: captions in rows 2 and 3, one row per council, the grand total.
    ASSERT_EQ(aperti.size(), 1);
    xl::Workbook wb = ultimaCartella();
    xl::Worksheet &s = wb.activeSheet();
    EXPECT_EQ(s.value(2, 3).toString(), QStringLiteral("Consiglio"));
    EXPECT_EQ(s.value(3, 7).toString(), QStringLiteral("Equipé"));
    EXPECT_EQ(s.style(2, 4).fillIndex.value_or(0), 6);
    EXPECT_EQ(s.value(4, 3).toString(), QStringLiteral("ROMA"));
    EXPECT_EQ(s.value(4, 2).toString(), QStringLiteral("Bruno"));
    EXPECT_EQ(s.value(5, 3).toString(), QStringLiteral("1-ROMA"));
    EXPECT_EQ(s.value(6, 3).toString(), QStringLiteral("B-ROMA"));
    EXPECT_EQ(s.value(6, 12).toDouble(), 100.0);
    EXPECT_FALSE(s.value(7, 3).isValid());
    EXPECT_EQ(s.value(8, 3).toString(), QStringLiteral("TOTALE GENERALE"));
    EXPECT_EQ(s.value(8, 9).toDouble(), 4.0);   // Totale
    EXPECT_EQ(s.value(8, 10).toDouble(), 3.0);  // Locali
    EXPECT_EQ(s.value(8, 13).toDouble(), 1.0);  // Aderenti
    EXPECT_TRUE(s.style(8, 3).bold.value_or(false));
    EXPECT_EQ(s.style(8, 13).fillIndex.value_or(0), 3);
}

TEST_F(GenSTATRunTest, StatisticaPaesiRighePerPaeseEFoglioABande)
{
    consiglioPaesi();
    GenSTAT &g = apri();
    Globali::DescrFiltro = QStringLiteral(" Tipo: STRUTTURA");
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 3, QStringLiteral("ROMA")));
    g.Command3->click();
    Globali::DescrFiltro.clear();

    EXPECT_EQ(dati(kCampi, QStringLiteral("paese")),
              QList<QVariantList>({
                  riga("Anna", "ROMA", {1, 0, 0, 1, 0}, 0, {}, 1.0, 250.0, 3),
                  riga("Anna", "ROMA", {0, 0, 0, 0, 0}, 1, 1.0, {}, {}, 7),
                  riga("Anna", "ROMA", {}, 0, 1.0, {}, {}, 9),
              }));
    EXPECT_EQ(ultimaRic(), QStringLiteral("2"));

    ASSERT_EQ(aperti.size(), 1);
    xl::Workbook wb = ultimaCartella();
    xl::Worksheet &s = wb.activeSheet();
    EXPECT_EQ(s.value(1, 1).toString(), QStringLiteral(" Tipo: STRUTTURA"));
    // One band per country: heading, two caption rows, the council, TOTALI; one empty row between.
    for (int base : {3, 9, 15}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(s.style(base, 1).fillIndex.value_or(0), 8);
        EXPECT_FALSE(s.value(base, 1).toString().isEmpty());
        EXPECT_EQ(s.value(base + 1, 3).toString(), QStringLiteral("Consiglio"));
        EXPECT_EQ(s.value(base + 3, 3).toString(), QStringLiteral("ROMA"));
        EXPECT_EQ(s.value(base + 4, 3).toString(), QStringLiteral("TOTALI"));
        EXPECT_EQ(s.style(base + 4, 13).fillIndex.value_or(0), 4);
    }
    // The country names come from the premises register, loaded hidden and left loaded.
    Sch_loc *locali = Sch_loc::existing();
    ASSERT_NE(locali, nullptr);
    EXPECT_FALSE(locali->isVisible());
    EXPECT_EQ(s.value(3, 1).toString(), locali->Combo1[1].itemText(2));
    EXPECT_EQ(s.value(15, 1).toString(), locali->Combo1[1].itemText(8));
    EXPECT_NE(s.value(3, 1).toString(), s.value(9, 1).toString());
    EXPECT_EQ(s.value(7, 9).toDouble(), 2.0);
    EXPECT_EQ(s.value(19, 10).toDouble(), 1.0);
    EXPECT_EQ(s.value(21, 3).toString(), QStringLiteral("TOTALE GENERALE"));
    EXPECT_EQ(s.value(21, 9).toDouble(), 2.0);
    EXPECT_EQ(s.value(21, 10).toDouble(), 2.0);
    EXPECT_EQ(s.value(21, 12).toDouble(), 250.0);
    EXPECT_EQ(s.value(21, 13).toDouble(), 1.0);

    // Solo: one line per country, its figures beside its name.
    g.SSCheck1->setChecked(true);
    g.Command2->click();
    ASSERT_EQ(aperti.size(), 2);
    xl::Workbook solo = ultimaCartella();
    xl::Worksheet &t = solo.activeSheet();
    EXPECT_FALSE(t.value(2, 3).isValid());  // no "Consiglio"
    EXPECT_EQ(t.value(4, 1).toString(), s.value(3, 1).toString());
    EXPECT_EQ(t.value(4, 9).toDouble(), 2.0);
    EXPECT_EQ(t.value(6, 10).toDouble(), 1.0);
    EXPECT_EQ(t.value(8, 3).toString(), QStringLiteral("TOTALE GENERALE"));
}

TEST_F(GenSTATRunTest, StatisticaCittaRighePerCittaENullPerLaCittaVuota)
{
    consiglioPaesi();
    GenSTAT &g = apri();
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 3, QStringLiteral("ROMA")));
    g.Command6->click();

    EXPECT_EQ(dati(kCampi, QStringLiteral("cittaa, Nome")),
              QList<QVariantList>({
                  riga("Anna", "ROMA", {0, 0, 0, 0, 0}, 1, {}, {}, {}, {}, {}),
                  riga("Anna", "ROMA", {}, 0, 1.0, {}, {}, {}, QStringLiteral("Ostia")),
                  riga("Anna", "ROMA", {1, 0, 0, 1, 0}, 0, 1.0, 1.0, 250.0, {}, QStringLiteral("Roma")),
              }));
    EXPECT_EQ(ultimaRic(), QStringLiteral("3"));

    // The first row has no city: the captions at once, then a band per city.
    xl::Workbook wb = ultimaCartella();
    xl::Worksheet &s = wb.activeSheet();
    EXPECT_EQ(s.value(2, 4).toString(), QStringLiteral("Coordinatore"));
    EXPECT_EQ(s.value(4, 3).toString(), QStringLiteral("ROMA"));  // the row without city
    EXPECT_EQ(s.value(6, 1).toString(), QStringLiteral("Ostia"));
    EXPECT_EQ(s.value(12, 1).toString(), QStringLiteral("Roma"));
    EXPECT_EQ(s.value(10, 3).toString(), QStringLiteral("TOTALI"));
    // The first row has no city, so the last group gets no TOTALI.
    EXPECT_FALSE(s.value(16, 3).isValid());
    EXPECT_EQ(s.value(17, 3).toString(), QStringLiteral("TOTALE GENERALE"));

    // "Rigenera Ultima" writes the per-city workbook again; with the number 1 stored, the plain list.
    g.Command2->click();
    ASSERT_EQ(aperti.size(), 2);
    EXPECT_EQ(ultimaCartella().activeSheet().value(12, 1).toString(), QStringLiteral("Roma"));
    vb::SaveSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("ultima_RIC"),
                    QStringLiteral("1"));
    g.Command2->click();
    ASSERT_EQ(aperti.size(), 3);
    xl::Workbook piatto = ultimaCartella();
    xl::Worksheet &p = piatto.activeSheet();
    EXPECT_FALSE(p.value(1, 1).isValid());
    EXPECT_EQ(p.value(2, 3).toString(), QStringLiteral("Consiglio"));
    EXPECT_EQ(p.style(2, 4).fillIndex.value_or(0), 0);
    EXPECT_EQ(p.value(4, 3).toString(), QStringLiteral("ROMA"));
    EXPECT_EQ(p.lastRow(), 6);
}

TEST_F(GenSTATRunTest, ConsiglioSenzaSchedeNonRiprendeIlPaeseDelPrecedente)
{
    // First instances at Coord.Gener.: the leaders of level 6 and 7 come from the whole archive, while
    // their cards pass the list's filter. NAPOLI's only card is left out by it.
    aggiungi({{QStringLiteral("tipo"), 1}, {QStringLiteral("livello"), 7}, {QStringLiteral("consiglio"), QStringLiteral("ROMA")},
              {QStringLiteral("nome"), QStringLiteral("Anna")}, {QStringLiteral("cognome"), QStringLiteral("Y")},
              {QStringLiteral("paese"), 5}});
    aggiungi({{QStringLiteral("tipo"), 1}, {QStringLiteral("livello"), 6}, {QStringLiteral("consiglio"), QStringLiteral("NAPOLI")},
              {QStringLiteral("nome"), QStringLiteral("Nino")}, {QStringLiteral("cognome"), QStringLiteral("X")},
              {QStringLiteral("paese"), 3}});
    locale(QStringLiteral("NAPOLI"), 9);
    GenSTAT &g = apri();
    ASSERT_NO_FATAL_FAILURE(scegli(g, 1, 3, QStringLiteral("ROMA")));
    Globali::CondFiltro = QStringLiteral(" and cognome = \"Y\"");
    g.Command3->click();
    Globali::CondFiltro.clear();

    EXPECT_EQ(dati(QStringLiteral("consiglio, paese, l6, locali"), QStringLiteral("consiglio, paese")),
              QList<QVariantList>({{QStringLiteral("NAPOLI"), 9, QVariant(), 1.0},
                                   {QStringLiteral("ROMA"), 5, 1.0, QVariant()}}));
}

TEST_F(GenSTATRunTest, TabellaVuotaDaSoloDidascalieETotaleGenerale)
{
    consiglioPaesi();
    GenSTAT &g = apri();
    g.Excel_CC2();
    xl::Workbook wb = ultimaCartella();
    xl::Worksheet &s = wb.activeSheet();
    EXPECT_EQ(s.value(2, 3).toString(), QStringLiteral("Consiglio"));
    EXPECT_EQ(s.style(3, 13).fillIndex.value_or(0), 6);
    EXPECT_FALSE(s.value(4, 3).isValid());
    EXPECT_EQ(s.value(5, 3).toString(), QStringLiteral("TOTALE GENERALE"));
    EXPECT_EQ(s.value(5, 4).toDouble(), 0.0);
    g.Excel_CC();
    EXPECT_EQ(ultimaCartella().activeSheet().lastRow(), 3);
}

TEST_F(GenSTATRunTest, InterrompiLasciaLeRigheFatteSenzaRapporto)
{
    consiglioRoma();
    GenSTAT &g = apri();
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 1, QStringLiteral("ROMA")));
    // A report written first shows "Rigenera Ultima"; the stopped run hides it again.
    g.Command1->click();
    ASSERT_FALSE(g.Command2->isHidden());
    const int prima = aperti.size();

    bool spento = false;
    duranteLaCorsa([&](GenSTAT &) {
        spento = !g.Command1->isEnabled() && !g.Command2->isEnabled() && !g.List1->isEnabled() &&
                 g.Command7->isEnabled();
        vb::MsgBoxScript::push(vb::vbYes);
        g.Command7->click();
    });
    g.Command1->click();
    EXPECT_TRUE(spento);
    EXPECT_EQ(aperti.size(), prima);
    EXPECT_EQ(dati(QStringLiteral("consiglio")).size(), 1);
    EXPECT_TRUE(g.Command2->isHidden());
    EXPECT_EQ(g.List2->count(), 0);
    EXPECT_TRUE(g.Command1->isEnabled());

    // Outside a run "Interrompi" asks nothing.
    const int domande = vb::MsgBoxScript::log().size();
    g.Command7->click();
    EXPECT_EQ(vb::MsgBoxScript::log().size(), domande);
}

TEST_F(GenSTATRunTest, ChiudereDuranteUnaCorsaLaFermaPrima)
{
    consiglioRoma();
    GenSTAT &g = apri();
    QPointer<GenSTAT> finestra(&g);
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 1, QStringLiteral("ROMA")));
    duranteLaCorsa([&](GenSTAT &) { g.close(); });
    g.Command3->click();
    EXPECT_TRUE(aperti.isEmpty());
    flush();
    QCoreApplication::processEvents();
    flush();
    EXPECT_TRUE(finestra.isNull() || finestra->isUnloaded());
}

TEST_F(GenSTATRunTest, EscDuranteUnaCorsaChiedeDiInterrompereFuoriChiude)
{
    consiglioRoma();
    GenSTAT &g = apri();
    QPointer<GenSTAT> finestra(&g);
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 1, QStringLiteral("ROMA")));
    // During a run Esc is "Interrompi": the question, and the run stops on yes; the window stays.
    duranteLaCorsa([&](GenSTAT &) {
        vb::MsgBoxScript::push(vb::vbYes);
        QTest::keyClick(&g, Qt::Key_Escape);
    });
    g.Command1->click();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(aperti.isEmpty());
    EXPECT_TRUE(g.Command1->isEnabled());
    flush();
    ASSERT_FALSE(finestra.isNull());
    EXPECT_FALSE(g.isUnloaded());

    // Outside a run Esc is "Esci".
    g.List1->setFocus();
    QTest::keyClick(g.List1, Qt::Key_Escape);
    flush();
    EXPECT_TRUE(finestra.isNull() || finestra->isUnloaded());
}

TEST_F(GenSTATRunTest, UnaCartellaDelProgrammaNonScrivibileSiDiceConIlSuoNomeEIlMotivo)
{
    consiglioRoma();
    // The program installed by another user: its folder cannot be written.
    const testutil::ScritturaDaUtente utente;
    const QFile::Permissions prima = QFile::permissions(dir.path());
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    const QString atteso = QStringLiteral("Impossibile creare il file di lavoro 'tempX.mdb': non si può scrivere nella cartella '")
                           + QDir::toNativeSeparators(QFileInfo(dir.path()).absoluteFilePath()) + QStringLiteral("' (permesso negato).");
    QFile::remove(vb::AppFile(QStringLiteral("tempX.mdb")));
    GenSTAT &g = apri();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt, atteso);
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 1, QStringLiteral("ROMA")));
    vb::MsgBoxScript::reset();
    g.Command1->click();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt, atteso);
    EXPECT_TRUE(aperti.isEmpty());
    EXPECT_FALSE(QFile::exists(vb::AppFile(QStringLiteral("tempX.mdb"))));
    ASSERT_TRUE(QFile::setPermissions(dir.path(), prima));
}

TEST_F(GenSTATRunTest, ErroreDelDatabaseRiportatoSenzaRapporto)
{
    consiglioRoma();
    GenSTAT &g = apri();
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 1, QStringLiteral("ROMA")));
    // The scratch database is gone: the run reports the error and writes nothing.
    QFile::remove(vb::AppFile(QStringLiteral("tempX.mdb")));
    g.Command1->click();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(aperti.isEmpty());
    EXPECT_TRUE(g.Command2->isHidden());
    EXPECT_EQ(g.List2->count(), 0);
    EXPECT_TRUE(g.Command1->isEnabled());
}


// The figures, rows and cells of the per-country and per-city runs over councils whose codes are typed
// in several letter cases, with premises and publications in countries and cities of their own: the
// same for both kinds of run as the program has always given them.
class GenSTATGruppiTest : public GenSTATRunTest
{
protected:
    void archivio()
    {
        const QString consigli[] = {QStringLiteral("ROMA"), QStringLiteral("1-ROMA"), QStringLiteral("B-ROMA"),
                                    QStringLiteral("b-roma"), QStringLiteral("1-b-Roma")};
        int k = 0;
        for (const QString &c : consigli) {
            for (int j = 0; j < 4; ++j, ++k) {
                const int paese = 1 + (k * 7 + j) % 4;
                const QString citta = QStringList{"Roma", "Ostia", "Tivoli", QString()}[(k + j) % 4];
                scheda(j == 3 ? 2 : 1, k == 0 ? 7 : 3 + (k % 5), c, QStringLiteral("N%1").arg(k), paese,
                       citta.isEmpty() ? QVariant() : QVariant(citta));
            }
            locale(c, 1 + k % 3, QStringList{"Roma", "Ostia", "Anzio"}[k % 3]);
            locale(c, 2, QStringLiteral("Ostia"));
            pubblicazione(c, 1 + k % 2, QStringList{"Roma", "Tivoli"}[k % 2], double(10 * k));
        }
        locale(QStringLiteral("roma"), 4, QStringLiteral("Tivoli"));
        pubblicazione(QStringLiteral("Roma"), 4, QStringLiteral("Tivoli"), QVariant());
    }

    // Every non-empty cell of the active sheet, "row,column=value".
    QStringList celle()
    {
        xl::Workbook wb = ultimaCartella();
        xl::Worksheet &s = wb.activeSheet();
        QStringList out;
        for (int r = 1; r <= s.lastRow(); ++r)
            for (int c = 1; c <= s.lastColumn(); ++c) {
                if (s.value(r, c).isValid() && !s.value(r, c).toString().isEmpty())
                    out << QStringLiteral("%1,%2=%3").arg(r).arg(c).arg(s.value(r, c).toString());
                // The cell's look: fill, bold, alignment.
                const xl::Style st = s.style(r, c);
                if (st.fillIndex.value_or(0) || st.bold.value_or(false) || st.hAlign)
                    out << QStringLiteral("%1,%2 stile %3 %4 %5")
                               .arg(r)
                               .arg(c)
                               .arg(st.fillIndex.value_or(0))
                               .arg(st.bold.value_or(false))
                               .arg(st.hAlign ? int(*st.hAlign) : -1);
            }
        for (int c = 1; c <= 13; ++c)
            out << QStringLiteral("larghezza %1 %2").arg(c).arg(s.columnWidth(c));
        return out;
    }
    QStringList righeDati()
    {
        QStringList out;
        for (const QVariantList &r : dati(kCampi, QStringLiteral("Consigliin, consiglio, paese, cittaa, l6, locali, pubblicazioni"))) {
            QStringList c;
            for (const QVariant &v : r)
                c << (v.isNull() ? QStringLiteral("~") : v.toString());
            out << c.join(u'|');
        }
        return out;
    }
};

TEST_F(GenSTATGruppiTest, PerPaeseEPerCittaLeStesseCifreDiSempre)
{
    archivio();
    GenSTAT &g = apri();
    QStringList tutto;
    for (int tipo : {0, 1})
        for (const bool perCitta : {false, true}) {
            ASSERT_NO_FATAL_FAILURE(scegli(g, tipo, 3, QStringLiteral("ROMA")));
            (perCitta ? g.Command6 : g.Command3)->click();
            tutto << QStringLiteral("# %1 %2").arg(tipo).arg(perCitta) << righeDati() << celle();
        }
    if (qEnvironmentVariableIsSet("NUVE_STAMPA"))
        for (const QString &r : tutto)
            printf("%s\n", qPrintable(r));
    QFile atteso(QStringLiteral(NUVE_TEST_DATA "/stats/gruppi_attesi.txt"));
    ASSERT_TRUE(atteso.open(QIODevice::ReadOnly));
    const QStringList attese = QString::fromUtf8(atteso.readAll()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(tutto.size(), attese.size());
    for (qsizetype i = 0; i < std::min(tutto.size(), attese.size()); ++i)
        if (tutto[i] != attese[i]) {
            ADD_FAILURE() << "line " << i + 1 << ": " << tutto[i].toStdString() << " instead of " << attese[i].toStdString();
            break;
        }
}

// Rows committed after every council, and the run's cursor on dati started again each time: the same
// rows and cells.
TEST_F(GenSTATGruppiTest, ConfermeFrequentiLeStesseCifre)
{
    archivio();
    GenSTAT &g = apri();
    auto corsa = [&] {
        QStringList tutto;
        for (int tipo : {0, 1})
            for (const bool perCitta : {false, true}) {
                scegli(g, tipo, 3, QStringLiteral("ROMA"));
                (perCitta ? g.Command6 : g.Command3)->click();
                tutto << righeDati() << celle();
            }
        return tutto;
    };
    const QStringList solito = corsa();
    GenSTAT::setRighePerConfermaForTests(1);
    const QStringList frequenti = corsa();
    GenSTAT::setRighePerConfermaForTests(0);
    EXPECT_GT(solito.size(), 50);
    EXPECT_EQ(frequenti, solito);
}

// A report longer than a sheet goes on in further sheets, each beginning with the rows that did not fit
// in the one before: read one after the other they are the report written on one sheet.
TEST_F(GenSTATGruppiTest, UnRapportoPiuLungoDiUnFoglioProsegueSuFogliNuovi)
{
    archivio();
    GenSTAT &g = apri();
    // The rows that hold something, one after the other over the sheets: every cell with its look.
    const auto rapporto = [&](int righePerFoglio, int &fogli) {
        xl::setStreamedRowLimitForTests(righePerFoglio);
        ([&] { ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 3, QStringLiteral("ROMA"))); })();
        g.Command3->click();
        xl::setStreamedRowLimitForTests(0);
        xl::Workbook wb = ultimaCartella();
        fogli = wb.worksheetCount();
        QStringList out;
        for (int f = 0; f < fogli; ++f) {
            xl::Worksheet &s = wb.worksheet(f);
            EXPECT_EQ(s.name(), f == 0 ? QStringLiteral("Foglio1") : QStringLiteral("Foglio1 (%1)").arg(f + 1));
            EXPECT_LE(s.lastRow(), righePerFoglio ? righePerFoglio : xl::MaxRows);
            for (int r = 1; r <= s.lastRow(); ++r) {
                QString riga;
                for (int c = 1; c <= 13; ++c) {
                    const xl::Style st = s.style(r, c);
                    if (s.value(r, c).isValid() || st.fillIndex.value_or(0) || st.bold.value_or(false))
                        riga += QStringLiteral("%1=%2 %3 %4; ").arg(c).arg(s.value(r, c).toString())
                                    .arg(st.fillIndex.value_or(0)).arg(st.bold.value_or(false));
                }
                if (!riga.isEmpty())
                    out << riga;
            }
            EXPECT_EQ(s.style(1, 5).hAlign, xl::HAlign::Right);
        }
        return out;
    };
    int unFoglio = 0, piuFogli = 0;
    const QStringList intero = rapporto(0, unFoglio);
    const QStringList aPezzi = rapporto(10, piuFogli);
    EXPECT_EQ(unFoglio, 1);
    EXPECT_GT(intero.size(), 20);
    EXPECT_GE(piuFogli, 4);
    EXPECT_EQ(aPezzi, intero);
}

// Council codes in Greek letters, typed in either case, are found as the Latin ones: the cards and
// premises of a council and its units count for it, and a unit reported on its own is left out of it.
TEST_F(GenSTATRunTest, CodiciInAltreScrittureEInOgniMaiuscola)
{
    scheda(1, 7, QStringLiteral("ΑΘΗΝΑ"), QStringLiteral("Eleni"), 3);
    scheda(1, 3, QStringLiteral("αθηνα"), QString(), 3);
    scheda(1, 4, QStringLiteral("1-Αθηνα"), QString(), 5);
    scheda(2, 0, QStringLiteral("ΑΘΗΝΑ"), QString(), 5);
    scheda(1, 6, QStringLiteral("Β-αθηνα"), QStringLiteral("Nikos"), 3);  // a report row of its own
    scheda(1, 3, QStringLiteral("β-ΑΘΗΝΑ"), QString(), 3);
    locale(QStringLiteral("αθηνα"), 3);
    locale(QStringLiteral("Β-ΑΘΗΝΑ"), 3);
    GenSTAT &g = apri();
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 3, QStringLiteral("ΑΘΗΝΑ")));
    g.Command1->click();
    EXPECT_EQ(dati(QStringLiteral("consiglio, l1, l2, l3, l4, l5, aderenti, locali"), QStringLiteral("consiglio")),
              QList<QVariantList>({
                  {QStringLiteral("ΑΘΗΝΑ"), 1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0},
                  {QStringLiteral("Β-αθηνα"), 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 1.0},
              }));
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 3, QStringLiteral("ΑΘΗΝΑ")));
    g.Command3->click();
    EXPECT_EQ(dati(QStringLiteral("consiglio, paese, l6, aderenti, locali"), QStringLiteral("consiglio, paese")),
              QList<QVariantList>({
                  {QStringLiteral("ΑΘΗΝΑ"), 3, 2.0, 0.0, 1.0},
                  {QStringLiteral("ΑΘΗΝΑ"), 5, 1.0, 1.0, QVariant()},
                  {QStringLiteral("Β-αθηνα"), 3, 2.0, 0.0, 1.0},
              }));
}

TEST_F(GenSTATGruppiTest, UnaCittaScrittaInPiuModiEUnSoloGruppo)
{
    scheda(1, 7, QStringLiteral("ROMA"), QStringLiteral("Anna"), 3, QStringLiteral("ROMA"));
    scheda(1, 6, QStringLiteral("ROMA"), QString(), 3, QStringLiteral("Roma"));
    scheda(2, 0, QStringLiteral("ROMA"), QString(), 3, QStringLiteral("ROMA "));
    scheda(1, 5, QStringLiteral("1-ROMA"), QString(), 3, QStringLiteral(" roma"));
    for (const char *citta : {"ROMA", "Roma", "ROMA "})
        locale(QStringLiteral("ROMA"), 3, QString::fromUtf8(citta));
    pubblicazione(QStringLiteral("ROMA"), 3, QStringLiteral("roma"), 5.0);
    pubblicazione(QStringLiteral("ROMA"), 3, QStringLiteral("Roma "), 7.0);
    GenSTAT &g = apri();
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 3, QStringLiteral("ROMA")));
    g.Command6->click();

    const QList<QVariantList> r = dati(QStringLiteral("consiglio, l1, l2, aderenti, locali, pubblicazioni, tiratura"),
                                       QStringLiteral("Consigliin, consiglio"));
    ASSERT_EQ(r.size(), 2);
    const QVariantList roma = r[0][0] == QVariant("ROMA") ? r[0] : r[1];
    EXPECT_EQ(roma, (QVariantList{"ROMA", 1.0, 1.0, 1.0, 3.0, 2.0, 12.0}));

    // The workbook: one section for the city, its TOTALI adding both councils.
    xl::Workbook wb = ultimaCartella();
    xl::Worksheet &s = wb.activeSheet();
    int bande = 0, totali = 0;
    for (int riga = 1; riga <= s.lastRow(); ++riga) {
        if (s.style(riga, 1).fillIndex.value_or(0) == 8)
            ++bande;
        if (s.value(riga, 3).toString() == QStringLiteral("TOTALI")) {
            ++totali;
            EXPECT_EQ(s.value(riga, 10).toDouble(), 3.0);  // premises
        }
    }
    EXPECT_EQ(bande, 1);
    EXPECT_EQ(totali, 1);
}

// A city followed or preceded by a tab, a no-break space or another blank is the same city, in the run and
// in the workbook, also when another city sorts between its spellings.
TEST_F(GenSTATGruppiTest, OgniSpazioIntornoAllaCittaVieneTolto)
{
    scheda(1, 7, QStringLiteral("ROMA"), QStringLiteral("Anna"), 3, QStringLiteral("ROMA"));
    scheda(1, 5, QStringLiteral("ROMA"), QString(), 3, QStringLiteral("ROMA\t"));
    scheda(1, 3, QStringLiteral("ROMA"), QString(), 3, QStringLiteral("ROMA\u00A0"));
    scheda(2, 0, QStringLiteral("ROMA"), QString(), 3, QStringLiteral("\u2003ROMA"));
    scheda(1, 4, QStringLiteral("ROMA"), QString(), 3, QStringLiteral("ROMA-NORD"));
    locale(QStringLiteral("ROMA"), 3, QStringLiteral("ROMA\u00A0"));
    pubblicazione(QStringLiteral("ROMA"), 3, QStringLiteral("\tROMA"), 5.0);
    GenSTAT &g = apri();
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 3, QStringLiteral("ROMA")));
    g.Command6->click();

    const QList<QVariantList> r = dati(QStringLiteral("l1, l3, l4, l5, aderenti, locali, pubblicazioni, tiratura"),
                                       QStringLiteral("l4, l1"));
    EXPECT_EQ(r, QList<QVariantList>({
                     {1.0, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0, 5.0},
                     {0.0, 0.0, 1.0, 0.0, 0.0, QVariant(), QVariant(), QVariant()},
                 }));

    xl::Workbook wb = ultimaCartella();
    xl::Worksheet &s = wb.activeSheet();
    int bande = 0, totali = 0;
    for (int riga = 1; riga <= s.lastRow(); ++riga) {
        if (s.style(riga, 1).fillIndex.value_or(0) == 8)
            ++bande;
        if (s.value(riga, 3).toString() == QStringLiteral("TOTALI"))
            ++totali;
    }
    EXPECT_EQ(bande, 2);
    EXPECT_EQ(totali, 2);
}

}  // namespace
}  // namespace genstat_test
