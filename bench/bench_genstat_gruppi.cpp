// The statistics per country and per city over the generated archives ("Statistica Paesi" and
// "Statistica Città" of the statistics window, level "Coord.Gener.", both kinds of report rows): from the
// click to the rows of dati and the workbook. Beside each, plain SQLite does the same work for the same
// report rows (taken from the window's lists before the clock starts): per report row the cards grouped
// by country or city, then the premises and the publications grouped the same way, their counts going to
// the council's row of that group in a dati table of its own, found through a hash of the rows written;
// then the rows of that dati, sorted by group and council, go into a report sheet of the same cells
// (a band, two heading rows and a total per group, the grand total) written with libxlsxwriter in
// constant-memory mode, the widths fitted to the characters of the values.
//
// Plain SQLite cannot use the archive's index on consiglio (it is built on the layer's text collation),
// so the raw side first copies (id, consiglio) into an indexed table of its own, inside its timing.

#include "bench/bench.h"
#include "bench/genstat_comune.h"

#include "cards/Sch_loc.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "stats/GenSTAT.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <vector>

namespace {

using bench::rawExec;

using bench::quota;
using bench::rawRows;
using bench::testo;


// The window side: bench::corsaStatistiche drives the statistics window with the level choice tipo
// (0 and 1, named "generale" and "prime istanze" where the cases are registered) and times
// Command6_Click for cities or Command3_Click for countries, returning what that run counts.
qint64 layer(const bench::Run &run, bench::Stopwatch &sw, int tipo, bool perCitta)
{
    return bench::corsaStatistiche(run, sw, tipo, perCitta ? &GenSTAT::Command6_Click : &GenSTAT::Command3_Click);
}

// The report sheet of the rows of dati, as the program lays it out.
void rapporto(sqlite3 *h, bool perCitta, const QStringList &paesi, const QByteArray &file)
{
    // The temporary folder's path is held in a named QByteArray so that the pointer handed to
    // options.tmpdir stays valid while the workbook is built; in constant-memory mode
    // libxlsxwriter streams each row out, so rows are only ever written moving forward.
    const QByteArray tmp = QFile::encodeName(QDir::tempPath());
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char *>(tmp.constData());
    lxw_workbook *wb = workbook_new_opt(file.constData(), &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Foglio1");
    // A fill of 0 leaves the cell unfilled; any other fill gives a solid colour of 0x10000 * fill
    // + 0x3377, e.g. fill 8 gives 0x083377 and fill 3 gives 0x033377.
    const auto formato = [&](int fill, bool destra, bool grassetto) {
        lxw_format *f = workbook_add_format(wb);
        if (fill)
            format_set_pattern(f, LXW_PATTERN_SOLID), format_set_bg_color(f, lxw_color_t(0x10000 * fill + 0x3377));
        if (destra)
            format_set_align(f, LXW_ALIGN_RIGHT);
        if (grassetto)
            format_set_bold(f);
        return f;
    };
    // Each pair below is indexed by aDestra's result: [0] is the left-aligned format, [1] the
    // right-aligned one.
    lxw_format *destra = formato(0, true, false);
    lxw_format *banda = formato(8, false, false), *bandaDestra = formato(8, true, false);
    lxw_format *titoli[2] = {formato(6, false, false), formato(6, true, false)};
    lxw_format *totale[2] = {formato(4, false, false), formato(4, true, false)};
    lxw_format *generale[2] = {formato(3, false, true), formato(3, true, true)};
    // One entry per column 0..13: the widest text written there since the last call to larghezze.
    double larghezza[14] = {};
    // The width is the UTF-8 byte count plus one, e.g. "TOTALI" gives 7, so an accented letter
    // counts as two characters.
    const auto misura = [&](int c, const QByteArray &t) { larghezza[c] = std::max(larghezza[c], double(t.size()) + 1); };
    const auto numero = [&](lxw_row_t r, int c, double v, lxw_format *f) {
        worksheet_write_number(ws, r, lxw_col_t(c), v, f);
        // A number is measured by its text with up to 10 significant digits, e.g. 1234.5 gives
        // "1234.5" and a width of 7.
        misura(c, QByteArray::number(v, 'g', 10));
    };
    const auto testoCella = [&](lxw_row_t r, int c, const QByteArray &t, lxw_format *f) {
        worksheet_write_string(ws, r, lxw_col_t(c), t.constData(), f);
        misura(c, t);
    };
    // Columns 1 to 10 are right-aligned. Data field p goes to column p + 1, so the name and the
    // council sit in columns 1 and 2 and the counts in columns 3 to 12.
    const auto aDestra = [](int c) { return c >= 1 && c <= 10; };
    // Row 0 holds only this caption; the first band lands on row 2 after avanza(2).
    worksheet_write_string(ws, 0, 0, "Filtro", nullptr);
    lxw_row_t r = 0;
    int fogli = 1;
    // The widths are set only for columns that received a value, then cleared, so each sheet is
    // sized by its own cells.
    const auto larghezze = [&] {
        for (int c = 0; c < 14; ++c)
            if (larghezza[c] > 0)
                worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), larghezza[c], aDestra(c) ? destra : nullptr);
        std::fill(std::begin(larghezza), std::end(larghezza), 0.0);
    };
    // The next row, on a new sheet past the last row of one.
    const auto avanza = [&](int n) {
        r += lxw_row_t(n);
        // Past the sheet's last row, the current sheet's widths are closed and writing moves to
        // row 0 of a new sheet named "Foglio1 (2)", "Foglio1 (3)" and so on.
        if (r >= LXW_ROW_MAX) {
            larghezze();
            ws = workbook_add_worksheet(wb, QByteArrayLiteral("Foglio1 (%1)").replace("%1", QByteArray::number(++fogli)).constData());
            r = 0;
        }
    };
    // Two heading rows of twelve captions, caption p written at column p + 1; empty captions are
    // skipped.
    const char *const didascalie[2][12] = {{"", "Consiglio", "Coordinatore", "Coordinatore", "Delegato", "Delegato", "Delegato",
                                            "Totale", "Locali", "Pubblicazioni", "Tiratura", "Aderenti"},
                                           {"", "", "Generale", "", "Generale", "Equipé", "Gruppo", "", "", "", "", ""}};
    // Indexes 2..11 match the result columns l1..aderenti; sub holds the current group's sums, tot
    // the grand total.
    double sub[12] = {}, tot[12] = {};
    // A group closes with a TOTALI row: the caption in column 2, the sums in columns 3..12, then
    // the sums reset for the next group.
    const auto chiudiGruppo = [&] {
        avanza(1);
        testoCella(r, 2, "TOTALI", totale[0]);
        for (int p = 2; p < 12; ++p)
            numero(r, p + 1, sub[p], totale[aDestra(p + 1)]);
        std::fill(std::begin(sub), std::end(sub), 0.0);
    };
    // Cities are sorted by trim(cittaa) so that "Roma " and "Roma" fall together, as they share
    // the trimmed key g below.
    const QString campo = perCitta ? QStringLiteral("cittaa") : QStringLiteral("paese");
    QString chiave;
    bool gruppo = false;
    // Result columns: 0 Nome, 1 consiglio, 2..11 the counts, 12 the group (country code or city).
    bench::rawRows(h,
                   QStringLiteral("SELECT Nome, consiglio, l1, l2, l3, l4, l5, l6, locali, pubblicazioni, tiratura, aderenti, %1"
                                  " FROM dati ORDER BY %2 COLLATE NOCASE, consiglio COLLATE NOCASE")
                       .arg(campo, perCitta ? QStringLiteral("trim(cittaa)") : campo),
                   [&](sqlite3_stmt *s) {
                       // The group key: for cities the trimmed, case-folded text (" Roma" and
                       // "ROMA" both give "roma"); for countries the integer code as text, a NULL
                       // code reading as "0".
                       const QString g = perCitta ? testo(s, 12).trimmed().toCaseFolded() : QString::number(sqlite3_column_int(s, 12));
                       // A new group starts at the first row and whenever the key changes: a blank
                       // row, a band across columns 0..12, then the two heading rows.
                       if (!gruppo || g != chiave) {
                           if (gruppo)
                               chiudiGruppo();
                           avanza(2);
                           for (int c = 0; c <= 12; ++c)
                               worksheet_write_blank(ws, r, lxw_col_t(c), aDestra(c) ? bandaDestra : banda);
                           // Country codes are 1-based positions in paesi; QStringList::value
                           // gives an empty name for a code out of range, such as 0. A city band
                           // shows the untrimmed text of the group's first row.
                           const int paese = sqlite3_column_int(s, 12);
                           testoCella(r, 0, perCitta ? testo(s, 12).toUtf8() : paesi.value(paese - 1).toUtf8(), banda);
                           for (int k = 0; k < 2; ++k) {
                               avanza(1);
                               for (int p = 0; p < 12; ++p)
                                   if (*didascalie[k][p])
                                       testoCella(r, p + 1, didascalie[k][p], p >= 1 ? titoli[aDestra(p + 1)] : nullptr);
                           }
                           chiave = g;
                           gruppo = true;
                       }
                       // NULL counts read as 0.0. A row whose ten counts add up to zero is not
                       // written, though its group's band and headings already are.
                       double somma = 0;
                       for (int p = 2; p < 12; ++p)
                           somma += sqlite3_column_double(s, p);
                       if (somma == 0)
                           return;
                       avanza(1);
                       for (int p = 0; p < 12; ++p) {
                           // NULL cells stay empty; every count written is added to both the
                           // group's sum and the grand total.
                           if (sqlite3_column_type(s, p) == SQLITE_NULL)
                               continue;
                           if (p < 2) {
                               testoCella(r, p + 1, QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, p))), aDestra(p + 1) ? destra : nullptr);
                           } else {
                               const double v = sqlite3_column_double(s, p);
                               sub[p] += v;
                               tot[p] += v;
                               numero(r, p + 1, v, aDestra(p + 1) ? destra : nullptr);
                           }
                       }
                   });
    // The last group is closed here, and the grand total follows after one blank row.
    if (gruppo)
        chiudiGruppo();
    avanza(2);
    testoCella(r, 2, "TOTALE GENERALE", generale[0]);
    for (int p = 2; p < 12; ++p)
        numero(r, p + 1, tot[p], generale[aDestra(p + 1)]);
    larghezze();
    // Only workbook_close writes the file, so a failure to write shows up here.
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw VbError(QStringLiteral("the raw report was not written"));
}

// Everything before sw.measure is untimed: the report rows are taken from the window, then the
// archive is copied.
qint64 raw(const bench::Run &run, bench::Stopwatch &sw, int tipo, bool perCitta)
{
    // The report rows as the window lists them, and the names of the countries.
    QStringList codici, nomi, paesi;
    QString T;  // the council chosen at the level
    {
        // The council chosen at the level is the current item of List1, so the window must have
        // one selected.
        GenSTAT &g = bench::finestraStatistiche(run, tipo);
        T = g.List1->currentItem()->text();
        Sch_loc &locali = Sch_loc::instance();
        // The country names in the order of Combo1[1]; rapporto reads country code n as item n -
        // 1. No Combo1 element 1 leaves the list empty.
        for (int i = 0; locali.Combo1.exists(1) && i < locali.Combo1[1].count(); ++i)
            paesi << locali.Combo1[1].itemText(i);
        // Command5_Click fills List2 with the report rows' codes and List3 with their names; a
        // missing List3 item gives an empty name.
        g.Command5_Click();
        for (int i = 0; i < g.List2->count(); ++i) {
            codici << g.List2->item(i)->text();
            nomi << (g.List3->item(i) ? g.List3->item(i)->text() : QString());
        }
        bench::chiudiStatistiche();
    }
    const QString copia = bench::freshCopy(run);
    // The folder is made once per process and removed at exit; each run overwrites the same
    // rapporto.xlsx.
    static QTemporaryDir cartella;
    const QByteArray foglio = QFile::encodeName(cartella.filePath(QStringLiteral("rapporto.xlsx")));
    sqlite3 *h = bench::openRaw(copia);
    qint64 righe = 0;
    const QString gruppoSchede = perCitta ? QStringLiteral("cittaA") : QStringLiteral("paese");
    const QString gruppoRisorse = perCitta ? QStringLiteral("\"città\"") : QStringLiteral("npaese");
    // The same key form as in rapporto, so cards and resources of one group meet on one dati row.
    const auto chiave = [&](sqlite3_stmt *s, int i) {
        return perCitta ? testo(s, i).trimmed().toCaseFolded() : QString::number(sqlite3_column_int(s, i));
    };
    sw.measure([&] {
        // The report rows: the leaders' cards of the level, read as the window reads them (their
        // codes, levels and names), the same rows accepted.
        {
            // AND binds tighter than OR, so tipo 1 keeps every leader card of level 6 or more and
            // adds cards of level 4 or more whose council contains T. A code is then accepted when
            // non-empty and, for tipo 1, equal to T or accepted by prima_istanza_cg.
            const QString sql = tipo == 0 ? QStringLiteral("SELECT consiglio, livello, nome FROM schedap WHERE tipo = 1 AND livello >= 6")
                                          : QStringLiteral("SELECT consiglio, livello, nome FROM schedap WHERE tipo = 1 AND livello >= 6"
                                                           " OR (instr(upper(consiglio), %1) <> 0 AND livello >= 4)").arg(quota(T.toUpper()));
            QStringList trovati;
            rawRows(h, sql, [&](sqlite3_stmt *s) {
                const QString codice = testo(s, 0);
                if (!codice.isEmpty() && (tipo == 0 || codice == T || Globali::prima_istanza_cg(T, codice)))
                    trovati << codice;
            });
            // The accepted codes must match the window's list in content and order, or the two
            // sides would be counting different rows.
            if (trovati != codici)
                throw VbError(QStringLiteral("the plain side's report rows differ from the window's"));
        }
        // NOT INDEXED makes the copy scan the table instead of the index built on the layer's
        // collation.
        rawExec(h, QStringLiteral("CREATE TEMP TABLE cons (id INTEGER PRIMARY KEY, consiglio TEXT);"
                                  "INSERT INTO cons SELECT id, consiglio FROM schedap NOT INDEXED WHERE consiglio IS NOT NULL;"
                                  "CREATE INDEX cons_c ON cons(consiglio);"
                                  "CREATE TEMP TABLE dati (Nome TEXT, consiglio TEXT, l1, l2, l3, l4, l5, l6, locali,"
                                  " pubblicazioni, tiratura, aderenti, Consigliin TEXT, paese, cittaa TEXT)"));
        bench::CodiciArchivio archivio[3];
        bench::leggiCodici(h, archivio);
        const bench::Distinti distinti = bench::unaVolta(codici);
        sqlite3_stmt *ins = nullptr, *agg = nullptr;
        // Parameter order: 1 Nome, 2 consiglio, 3 Consigliin, 4 paese, 5 cittaa, 6..12 the card
        // counts, 13..15 locali, pubblicazioni, tiratura. Counts 0..6 (levels 7..3, their sum,
        // adherents) therefore land in l1..l6 and aderenti.
        sqlite3_prepare_v2(h, "INSERT INTO dati (Nome, consiglio, Consigliin, paese, cittaa, l1, l2, l3, l4, l5, l6, aderenti,"
                              " locali, pubblicazioni, tiratura) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &ins, nullptr);
        // coalesce keeps a column's value when its parameter is NULL, so a premises update touches
        // only locali and a publications update only pubblicazioni and tiratura.
        sqlite3_prepare_v2(h, "UPDATE dati SET locali = coalesce(?1, locali), pubblicazioni = coalesce(?2, pubblicazioni),"
                              " tiratura = coalesce(?3, tiratura) WHERE rowid = ?4",
                           -1, &agg, nullptr);
        // Keyed by the case-folded council, a 0x1f separator and the group key.
        QHash<QString, qint64> righeDati;  // council and group: the row of dati
        rawExec(h, QStringLiteral("BEGIN"));
        // A council's condition, the codes it can select and its groups, worked out once per council.
        struct GruppoSchede {
            // The group's value as read from its first card, stored in paese or cittaa.
            QVariant valore;
            double conti[7] = {};  // levels 7..3, their sum, adherents
        };
        struct Somma {
            QVariant valore;
            double righe = 0, tiratura = 0;
        };
        struct Condizione {
            QString cond, in[3];
            bool contato = false;
            std::vector<std::pair<QString, GruppoSchede>> schede;
            std::vector<std::pair<QString, Somma>> risorse[2];
        };
        // A NULL group value stays an invalid QVariant, which lega binds as NULL; city text is
        // kept untrimmed here.
        const auto valore = [&](sqlite3_stmt *s, int i) -> QVariant {
            if (sqlite3_column_type(s, i) == SQLITE_NULL)
                return QVariant();
            return perCitta ? QVariant(testo(s, i)) : QVariant(sqlite3_column_int64(s, i));
        };
        const auto lega = [](sqlite3_stmt *st, int i, const QVariant &v) {
            if (!v.isValid())
                sqlite3_bind_null(st, i);
            else if (v.typeId() == QMetaType::QString) {
                const QByteArray b = v.toString().toUtf8();
                sqlite3_bind_text(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            } else
                sqlite3_bind_int64(st, i, v.toLongLong());
        };
        QHash<QString, Condizione> condizioni;
        for (qsizetype i = 0; i < codici.size(); ++i) {
            const QString C = codici.at(i);
            const QString U = C.toUpper();
            Condizione &k = condizioni[C];
            // Each council's counts are worked out the first time it appears; a council listed
            // again reuses them.
            if (!k.contato) {
                k.cond = QStringLiteral("instr(upper(consiglio), ") + quota(U) + QStringLiteral(") <> 0");
                bench::codiciSelezionati(C, distinti, archivio, k.in);
                // Cards grouped, in the order of the groups' first cards.
                if (!k.in[0].isEmpty()) {
                    QHash<QString, size_t> indice;
                    // Groups are kept in the order of their first card under this ORDER BY; the
                    // card with id 0 is left out.
                    rawRows(h,
                            QStringLiteral("SELECT tipo, livello, ") + gruppoSchede +
                                QStringLiteral(" FROM schedap WHERE id IN (SELECT id FROM cons WHERE consiglio IN (") + k.in[0] +
                                QStringLiteral(")) AND ") + k.cond + QStringLiteral(" AND id <> 0 ORDER BY ") +
                                (perCitta ? QStringLiteral("rtrim(cittaA) COLLATE NOCASE") : QStringLiteral("paese")),
                            [&](sqlite3_stmt *s) {
                                const QString c = chiave(s, 2);
                                auto g = indice.find(c);
                                if (g == indice.end()) {
                                    g = indice.insert(c, k.schede.size());
                                    k.schede.push_back({c, GruppoSchede{valore(s, 2)}});
                                }
                                double *conti = k.schede[*g].second.conti;
                                // Only tipo 1 cards of levels 3..7 are counted by level: level 7
                                // goes to conti[0], level 3 to conti[4], each also to conti[5].
                                // Cards of any other tipo count as adherents in conti[6].
                                if (sqlite3_column_int(s, 0) == 1) {
                                    if (const int lev = sqlite3_column_int(s, 1); lev >= 3 && lev <= 7) {
                                        conti[7 - lev] += 1;
                                        conti[5] += 1;
                                    }
                                } else {
                                    conti[6] += 1;
                                }
                            });
                }
                // Premises and publications grouped the same way.
                for (int t = 1; t <= 2; ++t) {
                    if (k.in[t].isEmpty())
                        continue;
                    QHash<QString, size_t> indice;
                    auto &gruppi = k.risorse[t - 1];
                    rawRows(h,
                            QStringLiteral("SELECT ") + gruppoRisorse + (t == 2 ? QStringLiteral(", tiratura") : QString()) +
                                QStringLiteral(" FROM ") + (t == 1 ? QStringLiteral("locali") : QStringLiteral("pubblicazioni")) +
                                QStringLiteral(" WHERE consiglio COLLATE BINARY IN (") + k.in[t] + QStringLiteral(") AND ") + k.cond +
                                QStringLiteral(" AND id <> 0 ORDER BY ") + gruppoRisorse + QStringLiteral(" COLLATE NOCASE"),
                            [&](sqlite3_stmt *s) {
                                const QString c = chiave(s, 0);
                                auto g = indice.find(c);
                                if (g == indice.end()) {
                                    g = indice.insert(c, gruppi.size());
                                    gruppi.push_back({c, Somma{valore(s, 0)}});
                                }
                                // Each premises or publications row adds one to its group, and
                                // publications also add their tiratura.
                                gruppi[*g].second.righe += 1;
                                if (t == 2)
                                    gruppi[*g].second.tiratura += sqlite3_column_double(s, 1);
                            });
                }
                k.contato = true;
            }
            // Every report row writes its own dati rows, even when its council was already listed.
            const QByteArray nome = nomi.at(i).toUtf8(), cons = C.toUtf8(), ordine = GenSTAT::CONVERTI_CONS(C).toUtf8();
            // The group value goes to parameter 4 for countries or 5 for cities; the other stays
            // NULL.
            const auto testa = [&](const QVariant &v) {
                sqlite3_bind_text(ins, 1, nome.constData(), int(nome.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(ins, 2, cons.constData(), int(cons.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(ins, 3, ordine.constData(), int(ordine.size()), SQLITE_TRANSIENT);
                lega(ins, perCitta ? 5 : 4, v);
            };
            // Clearing the bindings sets every parameter to NULL, so a card row inserts NULL
            // resources and a resource row NULL card counts.
            const auto scrivi = [&] {
                sqlite3_step(ins);
                sqlite3_reset(ins);
                sqlite3_clear_bindings(ins);
                ++righe;
                return sqlite3_last_insert_rowid(h);
            };
            for (const auto &[c, g] : k.schede) {
                testa(g.valore);
                for (int x = 0; x < 7; ++x)
                    sqlite3_bind_double(ins, 6 + x, g.conti[x]);
                const qint64 r = scrivi();
                // Only the first dati row of a council and group is remembered, so a council
                // listed again gets its premises and publications on the rows of its first
                // listing.
                const QString dove = C.toCaseFolded() + QChar(0x1f) + c;
                if (!righeDati.contains(dove))
                    righeDati.insert(dove, r);
            }
            for (int t = 1; t <= 2; ++t)
                for (const auto &[c, g] : k.risorse[t - 1]) {
                    const QString dove = C.toCaseFolded() + QChar(0x1f) + c;
                    // -1 marks a column that does not belong to this table and is bound as NULL.
                    // E.g. a premises group of 4 rows gives {4, -1, -1}: locali = 4, the other two
                    // kept.
                    const double ris[] = {t == 1 ? g.righe : -1, t == 2 ? g.righe : -1, t == 2 ? g.tiratura : -1};
                    if (const auto r = righeDati.constFind(dove); r != righeDati.constEnd()) {
                        for (int x = 0; x < 3; ++x)
                            ris[x] >= 0 ? sqlite3_bind_double(agg, 1 + x, ris[x]) : sqlite3_bind_null(agg, 1 + x);
                        sqlite3_bind_int64(agg, 4, *r);
                        sqlite3_step(agg);
                        sqlite3_reset(agg);
                    } else {
                        // A group with premises or publications but no cards gets a row of its
                        // own, with NULL card counts, and is remembered for the other table.
                        testa(g.valore);
                        for (int x = 0; x < 3; ++x)
                            ris[x] >= 0 ? sqlite3_bind_double(ins, 13 + x, ris[x]) : sqlite3_bind_null(ins, 13 + x);
                        righeDati.insert(dove, scrivi());
                    }
                }
        }
        // The commit comes before rapporto reads dati; the sheet is written inside the timing.
        rawExec(h, QStringLiteral("COMMIT"));
        sqlite3_finalize(ins);
        sqlite3_finalize(agg);
        rapporto(h, perCitta, paesi, foglio);
    });
    bench::closeRaw(h);
    // Counts the dati rows inserted; the updates add none.
    return righe;
}

// Four cases per archive size: both levels, each by country and by city, with the window and plain
// sides sharing the same tipo and perCitta.
const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes)
        for (int tipo : {0, 1})
            for (const bool perCitta : {false, true}) {
                const QString nome = QStringLiteral("GenSTAT: Statistica %1, %2, Coord.Gener.")
                                         .arg(perCitta ? QStringLiteral("Città") : QStringLiteral("Paesi"),
                                              tipo == 0 ? QStringLiteral("generale") : QStringLiteral("prime istanze"));
                bench::add({nome, cards,
                            [tipo, perCitta](const bench::Run &run, bench::Stopwatch &sw) { return layer(run, sw, tipo, perCitta); },
                            [tipo, perCitta](const bench::Run &run, bench::Stopwatch &sw) { return raw(run, sw, tipo, perCitta); }});
            }
});

}  // namespace
