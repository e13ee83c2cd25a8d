#include "exchange/Trasferimento.h"

#include <QHash>

#include <algorithm>
#include <set>

#include "exchange/perdite.h"
#include "platform/db/transaction.h"
#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"
#include "platform/xlsx/xlsx.h"
#include "common/Archivi.h"
#include "common/Lingue.h"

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

// A cell's value as text: an error cell by its text ("#N/A").
QString testoCella(const QVariant &v)
{
    return xl::isErrorValue(v) ? v.value<xl::ErrorValue>().text : v.toString();
}

// One more for the field, keeping the order in which the fields first came.
void contaPerCampo(QList<QPair<QString, int>> &conti, const QString &campo)
{
    for (auto &[nome, quanti] : conti)
        if (nome == campo) {
            ++quanti;
            return;
        }
    conti.append({campo, 1});
}

// Whether a whole-number field holds a number other than the one the cell gave (a fraction rounded,
// "1.234" taken as 1.234 and rounded).
bool arrotondato(const QVariant &dato, const QVariant &messo)
{
    if (dato.typeId() == QMetaType::Bool)
        return false;
    double d = 0;
    if (dato.typeId() == QMetaType::QString) {
        bool ok = false;
        d = dato.toString().trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (!ok)
            return true;  // a text the field read in a way of its own
    } else {
        bool ok = false;
        d = dato.toDouble(&ok);
        if (!ok)
            return false;
    }
    return d != messo.toDouble();
}

// What each column of the sheet fills: the field its heading names (blanks around and letter case
// aside); none (campo -1) for a heading that names no field to fill, or a field an earlier column fills.
struct Colonne {
    struct Uso {
        int campo = -1;
        int tipo = 0;
    };
    std::vector<Uso> uso;

    Colonne(const db::Recordset &schede, const QStringList &intestazioni, Esito &esito)
    {
        QHash<int, qsizetype> prima;     // field -> the column that fills it
        QHash<int, qsizetype> ripetuto;  // field -> its entry in esito.ripetuti
        for (qsizetype j = 0; j < intestazioni.size(); ++j) {
            const Colonna colonna{int(j) + 1, intestazioni[j]};
            const int i = schede.fieldIndex(intestazioni[j].trimmed());
            if (i < 0 || schede.fieldDef(i).autoIncrement) {
                esito.senzaCampo.append(colonna);
                uso.push_back({});
                continue;
            }
            if (!prima.contains(i)) {
                prima.insert(i, j);
                uso.push_back({i, schede.fieldDef(i).type});
                continue;
            }
            if (!ripetuto.contains(i)) {
                const qsizetype k = prima.value(i);
                esito.ripetuti.append({schede.fieldDef(i).name, Colonna{int(k) + 1, intestazioni[k]}, {}});
                ripetuto.insert(i, esito.ripetuti.size() - 1);
            }
            esito.ripetuti[ripetuto.value(i)].altre.append(colonna);
            uso.push_back({});
        }
    }
};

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
        const QString intestazione = foglio.value(RigaCampi, j).toString();
        if (intestazione.isEmpty())
            break;
        const QString nome = intestazione.trimmed();  // blanks around a heading do not count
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
    if (!altra || riga != RigaCampi || valori.isEmpty() || xl::isErrorValue(valori[0]) ||
        valori[0].toString().trimmed().toLower() != u"tipo")
        return esito;
    esito.perNuve = true;
    QStringList campi;  // the headings, up to the first empty one
    const QVariantList testata = valori;
    for (const QVariant &v : valori) {
        if (vuota(v))
            break;
        campi << testoCella(v);
    }
    while (altra && riga < PrimaRiga)
        altra = lettore->nextRow(riga, valori);

    // The new archive is made beside the target and swapped in once complete.
    vb::SwapFile lavoro(archivio, vb::SwapFile::Noted);
    const QString nuovo = lavoro.workPath();
    Archivi::copiaModello(lavoro);
    {
        db::Database d = db::openNewFile(nuovo);
        db::ClosedOnExit chiusura(d);
        db::WriteTransaction transazione(d);
        db::Recordset schede = d.openRecordset(QStringLiteral("select * from schedap"));
        const Colonne colonne(schede, campi, esito);
        // Columns past the first empty name of row 2 that hold a value, in the header or a row.
        std::set<qsizetype> oltre;
        const auto colonneOltre = [&](const QVariantList &r) {
            for (qsizetype j = campi.size(); j < r.size(); ++j)
                if (!vuota(r[j]))
                    oltre.insert(j);
        };
        colonneOltre(testata);
        const int ultima = lettore->declaredLastRow();
        // The cards: from row 4 while column B holds a value (a row with no value at all ends them too).
        for (int atteso = PrimaRiga; altra && riga == atteso && valori.size() >= 2 && !vuota(valori[1]); ++atteso) {
            if (avanza)
                avanza(riga, ultima);
            schede.addNew();
            for (size_t j = 0; j < colonne.uso.size(); ++j) {
                const Colonne::Uso &c = colonne.uso[j];
                const QVariant v = qsizetype(j) < valori.size() ? valori[qsizetype(j)] : QVariant();
                if (c.campo < 0 || vuota(v))
                    continue;  // an empty cell leaves the field Null
                const QString &campo = schede.fieldDef(c.campo).name;
                bool messo = false;
                if (xl::isErrorValue(v)) {
                    ++esito.celleErrore;
                } else {
                    try {
                        schede.setValue(c.campo, v);
                        messo = true;
                    } catch (const VbError &) {
                    }
                }
                if (messo) {
                    if ((c.tipo == db::dbInteger || c.tipo == db::dbLong) && arrotondato(v, schede.value(c.campo)))
                        contaPerCampo(esito.cambiati, campo);
                    continue;
                }
                contaPerCampo(esito.rifiutati, campo);
                if (c.tipo == db::dbDate)
                    ++esito.dateRifiutate;
                else
                    tryStep([&] {
                        schede.setValue(c.campo, c.tipo == db::dbText || c.tipo == db::dbMemo
                                                     ? QVariant(QString(QLatin1String("")))
                                                     : QVariant(0));
                    });
            }
            try {
                schede.update();
                ++esito.schede;
            } catch (const VbError &e) {
                // A failure of the new archive's file (not of this row) stops the conversion: the file
                // it was to replace stays as it was.
                if (!exchange::rifiuto(e))
                    throw;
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
        for (const qsizetype j : oltre)
            esito.colonneEscluse.append({int(j) + 1, j < testata.size() ? testoCella(testata[j]) : QString()});
        schede.close();
        transazione.commit();
        d.close();
    }
    esito.conservato = Archivi::sostituisci(lavoro);
    return esito;
}

}  // namespace Trasferimento
