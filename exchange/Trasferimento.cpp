#include "exchange/Trasferimento.h"

#include <algorithm>
#include <set>

#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"
#include "platform/xlsx/xlsx.h"
#include "shell/Lingue.h"
#include "shell/Main.h"

namespace Trasferimento {

namespace {

constexpr int RigaLegende = 1;
constexpr int RigaCampi = 2;
constexpr int RigaDidascalie = 3;
constexpr int FileAccessError = 75;

QString T(const QString &testo) { return Lingue::traduci_testo(testo); }

bool vuota(const QVariant &v)
{
    return !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
}

}  // namespace

QString modello()
{
    return vb::AppFile(QStringLiteral("tempnuve.mod"));
}

std::optional<QString> legenda(const QString &campo, const Intestazione &testa)
{
    const QString nome = campo.toLower();
    const QString lf = QStringLiteral("\n");
    if (nome == u"sesso")
        return QStringLiteral("H=") + T(QStringLiteral("Maschio")) + lf + QStringLiteral("M=") +
               T(QStringLiteral("Femmina")) + lf;
    if (nome == u"paese")
        return T(QStringLiteral("Vedi lista dei paesi nella pagina seguente!")) + lf;
    const qsizetype i = CampiCodificati.indexOf(nome);
    if (i < 0)
        return std::nullopt;
    QString righe;
    if (i < testa.codici.size())
        for (qsizetype k = 1; k < testa.codici[i].size(); ++k)
            righe += QString::number(k) + QLatin1Char('=') + testa.codici[i][k] + lf;
    return righe;
}

int scriviFoglio(const QString &destinazione, const Intestazione &testa, db::Recordset schede, int quante,
                 const Avanzamento &avanzamento)
{
    const auto fase = [&](int f) {
        if (avanzamento.fase)
            avanzamento.fase(f);
    };
    fase(1);
    xl::Workbook libro = xl::Workbook::open(modello());
    xl::Worksheet &foglio = libro.activeSheet();

    // Header: every column named in row 2, up to the first empty one.
    fase(2);
    QStringList campi;
    for (int j = 1; j <= xl::MaxColumns; ++j) {
        const QString nome = foglio.value(RigaCampi, j).toString();
        if (nome.isEmpty())
            break;
        campi << nome;
        for (const auto &[campo, didascalia] : testa.colonne) {
            if (campo.compare(nome, Qt::CaseInsensitive) == 0) {
                foglio.setValue(RigaDidascalie, j, didascalia);
                break;
            }
        }
        if (vuota(foglio.value(RigaDidascalie, j)))
            foglio.setValue(RigaDidascalie, j, T(nome));
        if (const std::optional<QString> l = legenda(nome, testa))
            foglio.setValue(RigaLegende, j, *l);
    }
    // The cards' rows start empty, whatever the template holds there.
    if (foglio.lastRow() >= PrimaRiga)
        foglio.range(PrimaRiga, 1, foglio.lastRow(), std::max(1, foglio.lastColumn())).clearContents();

    fase(3);
    int scritte = 0;
    libro.saveAsStreaming(destinazione, foglio, [&](xl::RowWriter &righe) {
        if (schede.isNull())
            return;
        const int totale = schede.recordCount();
        std::vector<int> indici;
        for (const QString &nome : campi)
            indici.push_back(schede.fieldIndex(nome));  // -1: no such field, the column stays empty
        if (!schede.eof())
            schede.moveFirst();
        for (; !schede.eof(); schede.moveNext()) {
            QVariantList valori;
            try {
                valori = schede.values();
            } catch (const VbError &e) {
                if (e.number() == 3167)
                    continue;  // deleted meanwhile
                throw;
            }
            const int riga = PrimaRiga + scritte++;
            for (size_t j = 0; j < indici.size(); ++j)
                if (indici[j] >= 0)
                    righe.setValue(riga, int(j) + 1, valori[indici[j]]);
            if (avanzamento.schede)
                avanzamento.schede(scritte, totale);
            if (quante > 0 && scritte >= quante)
                break;
        }
        fase(4);
    });
    fase(5);
    return scritte;
}

Esito convertiFoglio(const QString &foglio, const QString &archivio,
                     const std::function<void(int riga, int ultima)> &avanza)
{
    Esito esito;
    std::optional<xl::SheetReader> lettore;
    try {
        lettore.emplace(foglio);
    } catch (const VbError &e) {
        esito.motivo = e.description();
        return esito;
    }

    // The header: A2 must read "tipo"; row 2 names the columns.
    int riga = 0;
    QVariantList valori;
    bool altra = lettore->nextRow(riga, valori);
    while (altra && riga < RigaCampi)
        altra = lettore->nextRow(riga, valori);
    if (!altra || riga != RigaCampi || valori.isEmpty() || valori[0].toString().toLower() != u"tipo")
        return esito;
    esito.perNuve = true;
    QStringList campi;
    const QVariantList testata = valori;
    for (const QVariant &v : valori) {
        if (vuota(v))
            break;
        campi << v.toString();
    }
    while (altra && riga < PrimaRiga)
        altra = lettore->nextRow(riga, valori);

    // The new archive is made beside the target and swapped in once complete.
    vb::SwapFile lavoro(archivio);
    const QString nuovo = lavoro.workPath();
    Main::copiaModello(lavoro);
    {
        db::Database d = db::openDatabase(nuovo);
        try {
            db::Recordset schede = d.openRecordset(QStringLiteral("select * from schedap"));
            struct Colonna {
                int campo;
                int tipo;
            };
            std::vector<Colonna> colonne;
            for (const QString &nome : campi) {
                const int i = schede.fieldIndex(nome);
                const bool scrivibile = i >= 0 && !schede.fieldDef(i).autoIncrement;
                colonne.push_back({scrivibile ? i : -1, scrivibile ? schede.fieldDef(i).type : 0});
            }
            const auto rifiutato = [&](const QString &campo) {
                for (auto &[nome, quanti] : esito.rifiutati)
                    if (nome == campo) {
                        ++quanti;
                        return;
                    }
                esito.rifiutati.append({campo, 1});
            };
            // Columns past the first empty name of row 2 that hold a value, in the header or a row.
            std::set<qsizetype> oltre;
            const auto colonneOltre = [&](const QVariantList &r) {
                for (qsizetype j = campi.size(); j < r.size(); ++j)
                    if (!vuota(r[j]))
                        oltre.insert(j);
            };
            colonneOltre(testata);
            const int ultima = lettore->declaredLastRow();
            d.beginTrans();
            // The cards: from row 4 while column B holds a value (a row with no value at all ends them too).
            for (int atteso = PrimaRiga; altra && riga == atteso && valori.size() >= 2 && !vuota(valori[1]); ++atteso) {
                if (avanza)
                    avanza(riga, ultima);
                schede.addNew();
                for (size_t j = 0; j < colonne.size(); ++j) {
                    const Colonna &c = colonne[j];
                    const QVariant v = qsizetype(j) < valori.size() ? valori[qsizetype(j)] : QVariant();
                    if (c.campo < 0 || vuota(v))
                        continue;  // an empty cell leaves the field Null
                    try {
                        schede.setValue(c.campo, v);
                    } catch (const VbError &) {
                        rifiutato(campi[qsizetype(j)]);
                        if (c.tipo == db::dbDate)
                            ++esito.dateRifiutate;
                        else
                            tryStep([&] {
                                schede.setValue(c.campo, c.tipo == db::dbText || c.tipo == db::dbMemo
                                                             ? QVariant(QString(QLatin1String("")))
                                                             : QVariant(0));
                            });
                    }
                }
                try {
                    schede.update();
                    ++esito.schede;
                } catch (const VbError &) {
                    tryStep([&] { schede.cancelUpdate(); });
                    ++esito.righeRifiutate;
                }
                colonneOltre(valori);
                altra = lettore->nextRow(riga, valori);
            }
            // Rows after the one that ended the cards are not converted; those with values are counted.
            for (; altra; altra = lettore->nextRow(riga, valori)) {
                if (riga < PrimaRiga)
                    continue;
                if (std::any_of(valori.begin(), valori.end(), [](const QVariant &v) { return !vuota(v); }))
                    ++esito.righeEscluse;
                colonneOltre(valori);
            }
            esito.colonneEscluse = int(oltre.size());
            schede.close();
            d.commitTrans();
            d.close();
        } catch (...) {
            tryStep([&] { d.close(); });
            throw;
        }
    }
    Main::sostituisciArchivio(lavoro);
    return esito;
}

}  // namespace Trasferimento
