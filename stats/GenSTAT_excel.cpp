// The workbooks of the statistics: dati as a plain list, by country and by city, with group totals and
// the grand total.
#include <exception>
#include <functional>
#include <vector>

#include "cards/Sch_loc.h"
#include "cards/Scheda.h"
#include "platform/db/transaction.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/vb.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "stats/GenSTAT.h"
#include "stats/GenSTAT_p.h"

namespace {

// Field positions of dati: 0 Nome, 1 consiglio, 2..11 the counts; the group fields by name.
constexpr int kUltimaPosizione = 11;
constexpr int kColoreGruppo = 8, kColoreDidascalie = 6, kColoreTotale = 4, kColoreGenerale = 3;

const char *const kDidascalie1[] = {"", "Consiglio", "Coordinatore", "Coordinatore", "Delegato", "Delegato",
                                    "Delegato", "Totale", "Locali", "Pubblicazioni", "Tiratura", "Aderenti"};
const char *const kDidascalie2[] = {"", "", "Generale", "", "Generale", "Equipé", "Gruppo", "", "", "", "", ""};

using Lingue::tradotto;

// A value as the sheet takes it: numbers as numbers, Null as an empty cell.
QVariant valoreCella(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    if (vb::isNumber(v))
        return v.toDouble();
    return v;
}

// dati of tempX.mdb, read-only for the report; a file that cannot be opened reads as a table without rows.
class LetturaDati
{
public:
    LetturaDati()
    {
        tryStep([&] {
            m_d = db::openDatabase(genstat::percorsoTempX(), true);
            genstat::ordinaSuDisco(m_d);
        });
    }
    // The position of a field; -1 when there is none.
    int posizione(const QString &campo) const
    {
        int p = -1;
        if (m_d.isOpen())
            tryStep([&] { p = m_d.tableDef(QStringLiteral("dati")).fieldIndex(campo); });
        return p;
    }
    // Hands the rows to `riga` in the order of the query. A dati that cannot be read gives no rows, or
    // the rows read before the failure; what `riga` throws goes on.
    void righe(const QString &sql, const std::function<void(const QVariantList &)> &riga) const
    {
        if (!m_d.isOpen())
            return;
        std::exception_ptr scrittura;
        tryStep([&] {
            m_d.forEachRow(sql, [&](const QVariantList &r) {
                try {
                    riga(r);
                } catch (...) {
                    scrittura = std::current_exception();
                    throw;
                }
            });
        });
        if (scrittura)
            std::rethrow_exception(scrittura);
    }

private:
    db::Database m_d;
    db::ClosedOnExit m_chiusura{m_d};
};

// Where the report's cells go: into the sheet, or, streamed, into the file row by row. A streamed row
// is kept until the next one starts, so that each cell is written once with its value and its whole
// style (the sheet's column style under the bands' fills), as the sheet itself would write it. Rows
// beyond the last a sheet takes go on from the first row of a new sheet.
class Uscita
{
public:
    Uscita(xl::Worksheet &foglio, xl::RowWriter *flusso) : m_foglio(foglio), m_flusso(flusso) {}
    void valore(int r, int c, const QVariant &v)
    {
        if (!m_flusso) {
            m_foglio.setValue(r, c, v);
            return;
        }
        riga(r);
        cella(c).valore = v;
    }
    void banda(int r, int c1, int c2, int colore, bool grassetto = false)
    {
        if (!m_flusso) {
            xl::Range zona = m_foglio.range(r, c1, r, c2);
            if (grassetto)
                zona.setBold(true);
            zona.setFill(colore);
            return;
        }
        riga(r);
        for (int c = c1; c <= c2; ++c) {
            xl::Style &s = cella(c).stile;
            s.fillIndex = colore;
            if (grassetto)
                s.bold = true;
        }
    }
    // Writes the last row kept.
    void fine()
    {
        if (!m_flusso || m_riga < 0)
            return;
        if (m_riga - m_sopra > m_flusso->lastRow()) {
            m_flusso->continueOnNewSheet();
            m_sopra = m_riga - 1;
        }
        for (size_t c = 0; c < m_celle.size(); ++c) {
            Cella &k = m_celle[c];
            if (!k.usata)
                continue;
            xl::Style s = m_foglio.style(m_riga, int(c));
            s.overlay(k.stile);
            m_flusso->setCell(m_riga - m_sopra, int(c), k.valore, s);
            k = Cella();
        }
    }

private:
    void riga(int r)
    {
        if (r != m_riga) {
            fine();
            m_riga = r;
        }
    }
    struct Cella {
        QVariant valore;
        xl::Style stile;
        bool usata = false;
    };
    Cella &cella(int c)
    {
        if (size_t(c) >= m_celle.size())
            m_celle.resize(size_t(c) + 1);
        m_celle[size_t(c)].usata = true;
        return m_celle[size_t(c)];
    }
    xl::Worksheet &m_foglio;
    xl::RowWriter *m_flusso;
    int m_riga = -1;
    int m_sopra = 0;  // the report's rows on the sheets before the current one
    std::vector<Cella> m_celle;  // by column, the kept row's cells
};

}  // namespace

void GenSTAT::Excel_CC() { scriviRapporto(1); }
void GenSTAT::Excel_CC2() { scriviRapporto(2); }
void GenSTAT::Excel_CC3() { scriviRapporto(3); }

void GenSTAT::scriviRapporto(int numero)
{
    tryStep([&] {
        vb::SaveSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("ultima_RIC"),
                        QString::number(numero));
    });
    Command2->show();
    const bool solo = numero != 1 && SSCheck1->isChecked();
    if (numero != 1)
        tryStep([] { Sch_loc::instance(); });  // loaded hidden: the country names
    if (numero == 1) {
        Globali::consegna_foglio([&](xl::Workbook &cartella) { riempiFoglio(cartella, numero, solo); },
                                 QStringLiteral("Statistiche"), msTesto[0].text());
    } else {
        // A band per country or city can run to millions of rows: they go straight into the file.
        xl::Workbook *libro = nullptr;
        Globali::consegna_foglio(
            [&](xl::Workbook &cartella) {
                libro = &cartella;
                xl::Worksheet &foglio = cartella.activeSheet();
                stileColonne(foglio);
                foglio.autoFitColumns(1, 26);  // before A1, as the sheet written whole does
                foglio.setValue(1, 1, Globali::DescrFiltro);
                foglio.select(foglio.range(QStringLiteral("A1")));
            },
            QStringLiteral("Statistiche"), msTesto[0].text(),
            [&](xl::RowWriter &righe) { riempiFoglio(*libro, numero, solo, &righe); });
    }
    if (numero != 1)
        Scheda::unload();
}

void GenSTAT::stileColonne(xl::Worksheet &foglio)
{
    foglio.range(QStringLiteral("B:K"))
        .setHorizontalAlignment(xl::HAlign::Right)
        .setVerticalAlignment(xl::VAlign::Bottom)
        .setWrapText(false);
}

void GenSTAT::riempiFoglio(xl::Workbook &cartella, int numero, bool Solo, xl::RowWriter *flusso)
{
    xl::Worksheet &foglio = cartella.activeSheet();
    Uscita out(foglio, flusso);
    if (flusso)
        flusso->fitColumns(1, 26);
    else
        stileColonne(foglio);

    const bool perCitta = numero == 3;
    const QString campo = perCitta ? QStringLiteral("cittaa") : QStringLiteral("paese");
    QString sql;
    if (numero == 1)
        sql = QStringLiteral("select * from dati order by Consigliin");
    else
        // A city is one group however its letters are cased and whatever blanks surround it.
        sql = QStringLiteral("select * from dati order by ") +
              (perCitta ? genstat::senzaSpaziSql(campo) : campo) +
              (indiceLivello() == 3 ? QStringLiteral(", Consiglio") : QStringLiteral(", Consigliin"));
    const LetturaDati dati;  // no scratch table: the sheet gets its headings only
    const int posGruppo = dati.posizione(campo);

    auto valore = [](const QVariantList &r, int p) { return p >= 0 && p < r.size() ? r.at(p) : QVariant(); };
    auto somma = [&](const QVariantList &r) {
        double s = 0;
        for (int p = 2; p <= kUltimaPosizione; ++p)
            s += genstat::numeroCampo(valore(r, p));
        return s;
    };

    int riga = 1;
    auto didascalie = [&](bool traduci, bool colori, bool conConsiglio) {
        for (int k = 0; k < 2; ++k) {
            ++riga;
            for (int p = 0; p <= kUltimaPosizione; ++p) {
                QString t = QString::fromUtf8(k == 0 ? kDidascalie1[p] : kDidascalie2[p]);
                if (p == 1 && !conConsiglio)
                    t.clear();
                if (!t.isEmpty())
                    out.valore(riga, p + 2, traduci ? tradotto(t) : t);
            }
            if (colori)
                out.banda(riga, 3, 13, kColoreDidascalie);
        }
    };

    if (numero == 1) {
        didascalie(false, false, true);
        dati.righe(sql, [&](const QVariantList &r) {
            if (somma(r) == 0)
                return;
            ++riga;
            for (int p = 0; p <= kUltimaPosizione; ++p)
                out.valore(riga, p + 2, valoreCella(valore(r, p)));
        });
        foglio.autoFitColumns(1, 26);
        foglio.select(foglio.range(QStringLiteral("A1")));
        return;
    }

    // The group of a row: a country code above 0, or a city that is not empty.
    auto haGruppo = [&](const QVariant &g) {
        if (g.isNull() || !g.isValid())
            return false;
        return perCitta ? !g.toString().isEmpty() : genstat::numeroCampo(g) > 0;
    };
    auto nomeGruppo = [&](const QVariant &g) {
        return perCitta ? genstat::testoCampo(g) : nomePaese(int(genstat::numeroCampo(g)));
    };
    auto banda = [&](const QVariant &g) {
        if (haGruppo(g) && !Solo) {
            riga += 2;
            out.banda(riga, 1, 13, kColoreGruppo);
            out.valore(riga, 1, nomeGruppo(g));
        }
        didascalie(true, true, !Solo);
    };
    double sub[kUltimaPosizione + 1] = {}, tot[kUltimaPosizione + 1] = {};
    auto totaleGruppo = [&] {
        if (!Solo) {
            ++riga;
            out.valore(riga, 3, tradotto(QStringLiteral("TOTALI")));
        }
        for (int p = 2; p <= kUltimaPosizione; ++p)
            out.valore(riga, p + 2, sub[p]);
        if (!Solo)
            out.banda(riga, 3, 13, kColoreTotale);
        std::fill(std::begin(sub), std::end(sub), 0.0);
    };

    // Before the rows, as the first row's group asks.
    QVariant primo;
    bool iniziato = false;
    auto inizia = [&](const QVariant &g) {
        iniziato = true;
        primo = g;
        if (primo.isNull() || !primo.isValid()) {
            banda(primo);
            Solo = false;
        }
        if (Solo)
            banda(QVariant());
    };
    QVariant chiave = perCitta ? QVariant(QStringLiteral("XXX£")) : QVariant(-1);
    bool primoGruppo = false;
    dati.righe(sql, [&](const QVariantList &r) {
        const QVariant g = valore(r, posGruppo);
        if (!iniziato)
            inizia(g);
        const bool diverso = !g.isNull() && g.isValid() &&
                             (perCitta ? genstat::senzaSpazi(g.toString()).compare(genstat::senzaSpazi(chiave.toString()), Qt::CaseInsensitive) != 0
                                       : genstat::numeroCampo(g) != genstat::numeroCampo(chiave));
        if (diverso) {
            if (primoGruppo)
                totaleGruppo();
            if (!Solo) {
                banda(g);
            } else {
                ++riga;
                out.valore(riga, 1, nomeGruppo(g));
            }
            chiave = g;
            primoGruppo = true;
        }
        if (somma(r) == 0)
            return;
        if (!Solo)
            ++riga;
        for (int p = 0; p <= kUltimaPosizione; ++p) {
            if (p >= 2) {
                sub[p] += genstat::numeroCampo(valore(r, p));
                tot[p] += genstat::numeroCampo(valore(r, p));
            }
            if (!Solo)
                out.valore(riga, p + 2, valoreCella(valore(r, p)));
        }
    });
    if (!iniziato)
        inizia(QVariant());
    if (haGruppo(primo))
        totaleGruppo();

    riga += 2;
    out.valore(riga, 3, tradotto(QStringLiteral("TOTALE GENERALE")));
    for (int p = 2; p <= kUltimaPosizione; ++p)
        out.valore(riga, p + 2, tot[p]);
    out.banda(riga, 3, 13, kColoreGenerale, true);

    out.fine();
    if (flusso)
        return;  // the heading, the widths and the selection are the sheet's own
    foglio.autoFitColumns(1, 26);
    foglio.setValue(1, 1, Globali::DescrFiltro);
    foglio.select(foglio.range(QStringLiteral("A1")));
}

QString GenSTAT::nomePaese(int codice) const
{
    Sch_loc *locali = Sch_loc::existing();
    if (codice < 1 || !locali || !locali->Combo1.exists(1) || codice > locali->Combo1[1].count())
        return QString();
    return locali->Combo1[1].itemText(codice - 1);
}
