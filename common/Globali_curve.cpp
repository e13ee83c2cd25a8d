// The growth-curve workbook of the structure history: the counts of a council quarter by quarter with
// their growth, and three charts over them.
#include "common/Globali.h"

#include <QDir>

#include "platform/forms/forms_launch.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "platform/xlsx/xlsx.h"
#include "common/Lingue.h"

namespace Globali {

namespace {

// The growth from the older count to the newer one: a rise is measured against the older count, a fall
// against the newer one. False when the divisor is 0.
bool crescita(double vecchio, double nuovo, double &risultato)
{
    const double divisore = nuovo >= vecchio ? vecchio : nuovo;
    if (divisore == 0)
        return false;
    risultato = (nuovo - vecchio) / divisore;
    return true;
}

// The half-year and annual growth: 0 on the first row of its kind, then against the count kept from the
// last row of its kind (0 when the divisor is 0).
double crescitaPeriodo(bool &primo, double &tenuto, double c)
{
    double g = 0;
    if (primo)
        primo = false;
    else
        crescita(tenuto, c, g);
    tenuto = c;
    return g;
}

// Tick labels of an axis: Arial 8.
void etichette(xl::ChartAxis &asse)
{
    asse.labelFontName = QStringLiteral("Arial");
    asse.labelFontSize = 8;
    asse.majorGridlines = false;
    asse.minorGridlines = false;
}

xl::Chart &grafico(xl::Worksheet &foglio, xl::ChartType tipo, const QString &titolo, double top)
{
    xl::ChartPlacement dove;
    dove.left = 300;
    dove.top = top;
    dove.width = 400;
    dove.height = 250;
    xl::Chart &g = foglio.addChart(tipo, dove);
    g.setTitle(Lingue::tradotto(titolo));
    g.setLegendVisible(false);
    etichette(g.categoryAxis());
    etichette(g.valueAxis());
    g.categoryAxis().labelRotation = -45;
    g.categoryAxis().numberFormat = QStringLiteral("mmm-yy");  // the dates as the table shows them
    return g;
}

void riempi(xl::Worksheet &foglio, const QVector<PuntoCurva> &punti)
{
    // Header band.
    const struct {
        const char *cella;
        const char *testo;
    } testata[] = {
        {"A1", "Data"},       {"B1", "Struttura"},  {"C1", "Struttura"}, {"D1", "% crescita"},
        {"D2", "trimestrale"}, {"E1", "% crescita"}, {"E2", "semestrale"}, {"F1", "% crescita"},
        {"F2", "annuale"},
    };
    for (const auto &t : testata)
        tryStep([&] { foglio.range(QString::fromLatin1(t.cella)).setValue(Lingue::tradotto(QString::fromUtf8(t.testo))); });

    // One row per point from row 3.
    bool primoT = true, primoS = true, primoA = true;
    double tenutoS = 0, tenutoA = 0;
    for (int k = 0; k < punti.size(); ++k) {
        const PuntoCurva &p = punti[k];
        const int r = k + 3;
        tryStep([&] { foglio.setValue(r, 1, p.mese); });
        if (p.confronto != -1)
            tryStep([&] { foglio.setValue(r, 2, p.confronto); });
        if (p.conteggio == -1)
            continue;
        const double c = p.conteggio;
        tryStep([&] { foglio.setValue(r, 3, c); });
        if (primoT) {
            primoT = false;
            tryStep([&] { foglio.setValue(r, 4, 0.0); });
        } else {
            // A missing count before this one gives no quarterly growth.
            const double prima = punti[k - 1].conteggio;
            double g = 0;
            if (prima != -1 && crescita(prima, c, g))
                tryStep([&] { foglio.setValue(r, 4, g); });
        }
        const int mese = p.mese.month();
        if (mese == 6 || mese == 12) {
            const double g = crescitaPeriodo(primoS, tenutoS, c);
            tryStep([&] { foglio.setValue(r, 5, g); });
        }
        if (mese == 6) {
            const double g = crescitaPeriodo(primoA, tenutoA, c);
            tryStep([&] { foglio.setValue(r, 6, g); });
        }
    }

    // Column formats.
    auto colonne = [&](const char *indirizzo, xl::HAlign allinea, const QString &formato) {
        xl::Style s;
        s.hAlign = allinea;
        s.vAlign = xl::VAlign::Bottom;
        s.wrap = false;
        if (allinea == xl::HAlign::Left)
            s.indent = 0;
        if (!formato.isEmpty())
            s.numberFormat = formato;
        tryStep([&] { foglio.range(QString::fromLatin1(indirizzo)).apply(s); });
    };
    colonne("A:A", xl::HAlign::Left, QStringLiteral("mmm-yy"));
    colonne("B:B", xl::HAlign::Right, QString());
    colonne("C:C", xl::HAlign::Right, QString());
    colonne("D:F", xl::HAlign::Right, QStringLiteral("0.00%"));
    tryStep([&] { foglio.range(QStringLiteral("A1:F2")).setBold(true); });
    tryStep([&] { foglio.autoFitColumns(1, 6); });

    // Charts: from the first row with a count to the last row of the table.
    int primaRiga = 3;
    for (int k = 0; k < punti.size(); ++k)
        if (punti[k].conteggio != -1) {
            primaRiga = k + 3;
            break;
        }
    const int ultimaRiga = int(punti.size()) + 2;
    tryStep([&] {
        xl::Chart &g = grafico(foglio, xl::ChartType::Line, QStringLiteral("Curva di crescita"), 30);
        g.addSeries(foglio.range(primaRiga, 3, ultimaRiga, 3), foglio.range(primaRiga, 1, ultimaRiga, 1));
    });
    tryStep([&] {
        xl::Chart &g = grafico(foglio, xl::ChartType::Area, QStringLiteral("Curva Logaritmica"), 300);
        g.setSourceData(foglio.range(2, 1, ultimaRiga, 3), true, true);
        g.valueAxis().logBase = 10;
    });
    tryStep([&] {
        xl::Chart &g = grafico(foglio, xl::ChartType::Line, QStringLiteral("Curva di Fluttuazione"), 570);
        g.addSeries(foglio.range(primaRiga, 4, ultimaRiga, 4), foglio.range(primaRiga, 1, ultimaRiga, 1));
    });

    // The comparison counts go to AC, the own counts and the growth to B..E; the charts follow.
    tryStep([&] { foglio.moveColumn(2, xl::columnNumber(QStringLiteral("AD"))); });
    tryStep([&] { foglio.select(foglio.range(QStringLiteral("A1"))); });
    tryStep([&] { foglio.setPrintArea(foglio.range(QStringLiteral("A:Z"))); });
}

}  // namespace

void CurveDiCrescita(const QVector<PuntoCurva> &punti)
{
    QString percorso;
    try {
        xl::Workbook cartella(1);
        riempi(cartella.activeSheet(), punti);
        percorso = cartella.saveInReports(Lingue::tradotto(QStringLiteral("Curva di crescita")));
    } catch (const VbError &e) {
        vb::MsgBox(QStringLiteral("fun CurveDiCrescita Errore num: ") + vb::Str(e.number()) + QChar(13)
                       + e.description(),
                   vb::vbOKOnly);
        return;
    }
    if (!vb::openWithDesktop(percorso))
        foglio_salvato_in(percorso);
}

}  // namespace Globali
