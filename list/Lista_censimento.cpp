// The census's category rows of the list: labels and conditions of every row the structure census counts
// (`Categorie`, `NumCategorie`), carrying the counting date.
#include "list/Lista.h"

#include "platform/runtime/dates.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"

using namespace Globali;

namespace {

// Double quote that wraps the literals written into the query conditions.
const QString DQ = QStringLiteral("\"");

QString dataConteggio() { return vb::FormatDMY(DataConteggio); }

// " and datediff("m", dataing, datevalue("dd/mm/yyyy")" followed by the closing piece.
QString mesi(const QString &chiusura)
{
    return QStringLiteral(" and datediff(") + DQ + QStringLiteral("m") + DQ + QStringLiteral(", dataing") +
           QStringLiteral(", datevalue(") + DQ + dataConteggio() + DQ + chiusura;
}

// " and ((" followed by the counting year with its leading blank and the closing piece.
QString eta(const QString &chiusura)
{
    return QStringLiteral(" and ((") + vb::Str(DataConteggio.year()) + chiusura;
}

}  // namespace

// Fills Categorie from row 1 upward, column 1 the label and column 2 the condition tail, then
// stores the row count in NumCategorie; label-only rows such as "Livello" and the "*" headings get
// an empty condition.
void Lista::carica_ZZ()
{
    int n = 0;
    auto riga = [&n](const QString &testo, const QString &condizione) {
        ++n;
        Categorie[n][1] = testo;
        Categorie[n][2] = condizione;
    };
    auto fissa = [&riga](const char *testo, const QString &condizione = QString()) {
        riga(Lingue::traduci_testo(QString::fromUtf8(testo)), condizione);
    };
    // Item 0 of a code list is skipped because it means "no filter"; item k yields campo followed
    // by Str(k), so code 3 of provenienza gives " and  provenienza = 3" (Str adds the blank).
    auto codici = [&riga, this](int combo, const QString &campo) {
        const QComboBox &c = Combo1[combo];
        for (int k = 1; k < c.count(); ++k)
            riga(c.itemText(k), campo + vb::Str(k));
    };

    fissa("Livello");
    fissa("*SESSO");
    fissa("Maschio", QStringLiteral(" and  sesso = ") + DQ + QStringLiteral("H") + DQ);
    fissa("Femmina", QStringLiteral(" and  sesso = ") + DQ + QStringLiteral("M") + DQ);
    fissa("*PROVENIENZA");
    codici(5, QStringLiteral(" and  provenienza ="));
    fissa("*OCCUPAZIONE");
    codici(4, QStringLiteral(" and  occupazione ="));
    fissa("*ANZIANITA'");
    // The months bands do not overlap: 3 months falls only in "-3 Mesi" (<= 3), and 6 only in "+6
    // Mesi" (>= 6 and < 9).
    fissa("-3 Mesi ", mesi(QStringLiteral(")) <= 3")));
    fissa("+3 Mesi ", mesi(QStringLiteral(")) > 3")) + mesi(QStringLiteral(")) < 6")));
    fissa("+6 Mesi ", mesi(QStringLiteral(")) >= 6")) + mesi(QStringLiteral(")) < 9")));
    fissa("+9 Mesi ", mesi(QStringLiteral(")) >= 9")) + mesi(QStringLiteral(")) < 12")));
    fissa("+1 Anno ", mesi(QStringLiteral(")) >= 12")) + mesi(QStringLiteral(")) < 24")));
    fissa("+2 Anno ", mesi(QStringLiteral(")) >= 24")) + mesi(QStringLiteral(")) < 36 ")));
    fissa("+3 Anno ", mesi(QStringLiteral(")) >= 36")) + mesi(QStringLiteral(")) < 48 ")));
    fissa("+4 Anno ", mesi(QStringLiteral(")) >= 48")));
    fissa("*ETA'");
    fissa("-18 Anni ", eta(QStringLiteral(" - annon) <18) ")));
    const struct {
        const char *testo;
        int da, a;
    } fasce[] = {{"18/24 Anni ", 18, 24}, {"25/31 Anni ", 25, 31}, {"32/38 Anni ", 32, 38},
                 {"39/45 Anni ", 39, 45}, {"46/52 Anni ", 46, 52}, {"53/59 Anni ", 53, 59},
                 {"60/66 Anni ", 60, 66}};
    // Each band joins two clauses on the counting year minus annon, so "18/24" keeps ages 18
    // through 24, both ends included.
    for (const auto &f : fasce)
        fissa(f.testo, eta(QStringLiteral(" - annon) >=%1) ").arg(f.da)) +
                           eta(QStringLiteral(" - annon) <=%1) ").arg(f.a)));
    fissa("+66 Anni ", eta(QStringLiteral(" - annon) >66) ")));
    fissa("*SETTORI");
    codici(3, QStringLiteral(" and SETTORE ="));
    // The total depends on how many items Combo1(3), Combo1(4) and Combo1(5) hold when this runs,
    // so the row count changes with the code lists.
    NumCategorie = qint16(n);
}
