#include "list/Aggiusta.h"

#include <QLocale>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <QPointer>
#include <QWidget>

#include "list/Lista.h"
#include "platform/runtime/ansi.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"

namespace {

// A share given in hundredths of a percent, in the user's number format ("33,33", "100").
QString percentuale(qint64 centesimi)
{
    return QLocale().toString(double(centesimi) / 100.0, 'f', QLocale::FloatingPointShortest);
}

using Lingue::tradotto;

}  // namespace

QString verifica_STR(const QString &STRINGA)
{
    auto ammesso = [](QChar c) { return vb::AnsiCode(c) >= 32; };
    if (std::all_of(STRINGA.begin(), STRINGA.end(), ammesso))
        return STRINGA;
    QString risultato;
    risultato.reserve(STRINGA.size());
    for (qsizetype i = 0; i < STRINGA.size(); ++i) {
        const QChar c = STRINGA.at(i);
        if (ammesso(c)) {
            risultato += c;
            continue;
        }
        // A character beyond the first 65536 is one character, written with two units.
        if (c.isHighSurrogate() && i + 1 < STRINGA.size() && STRINGA.at(i + 1).isLowSurrogate())
            ++i;
        const int codice = vb::AnsiCode(c) >= 0 ? vb::AnsiCode(c) : 63;
        vb::MsgBox(STRINGA + QStringLiteral(" (CHR: ") + QString::number(codice) + QStringLiteral(")"), vb::vbOKOnly);
    }
    return risultato;
}

namespace {

// A card the pass changes: its key, which text fields change and their new texts (in field order), and
// whether its adherent codes are set.
struct Scrittura {
    qint64 id = 0;
    QByteArray cambiati;
    std::vector<QString> valori;
    bool aderente = false;
};

// A text the pass leaves as it is, told from its UTF-8 bytes without making a text of it: printable
// ASCII without small letters and without a blank at either end.
bool giaPulito(QByteArrayView testo)
{
    const char *t = testo.data();
    const qsizetype n = testo.size();
    if (n == 0)
        return true;
    if (t[0] == ' ' || t[n - 1] == ' ')
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c < 32 || c > 126 || (c >= 'a' && c <= 'z'))
            return false;
    }
    return true;
}

}  // namespace

void aggiusta_archivio(const QString &percorso, QWidget *finestra)
{
    db::Database archivio = db::openDatabase(percorso);
    db::ClosedOnExit chiusura(archivio);

    const db::TableDef tabella = archivio.tableDef(QStringLiteral("SCHEDAP"));
    QList<db::FieldDef> testi;
    for (int i = 0; i < tabella.fieldCount(); ++i)
        if (tabella.field(i).type == db::dbText)
            testi << tabella.field(i);
    const auto nome = [&](const char *campo) {
        const int i = tabella.fieldIndex(QLatin1String(campo));
        return i < 0 ? QString() : tabella.field(i).name;
    };
    const QString tipo = nome("tipo"), settore = nome("settore"), livello = nome("livello"), id = nome("id");
    if (id.isEmpty())
        throw VbError(QStringLiteral("Elemento non trovato nell'insieme: 'id'."), 3265);
    const bool codici = !tipo.isEmpty() && !settore.isEmpty() && !livello.isEmpty();

    const int totale = archivio.openRecordset(QStringLiteral("select count(*) from SCHEDAP")).value(0).toInt();
    if (totale == 0)
        return;

    QPointer<QWidget> w(finestra);
    const QString titolo = w ? w->windowTitle() : QString();

    // The cards are read in groups, in key order, by one statement each, and written back one by one
    // where the pass changes them (the same result, without rewriting and re-indexing clean cards).
    QString campi = db::tableSource(id);
    for (const db::FieldDef &f : testi)
        campi += QStringLiteral(", ") + db::tableSource(f.name);
    if (codici)
        campi += QStringLiteral(", ") + db::tableSource(tipo) + QStringLiteral(", ") + db::tableSource(settore) + QStringLiteral(", ") +
                 db::tableSource(livello);
    db::Statement leggi(archivio, QStringLiteral("SELECT ") + campi + QStringLiteral(" FROM SCHEDAP WHERE ") + db::tableSource(id) +
                                      QStringLiteral(" > ?1 ORDER BY ") + db::tableSource(id) + QStringLiteral(" LIMIT 2000"));
    // The statement that writes a card sets only the fields the pass changes in it (an unchanged
    // council code keeps its index entry); one statement for each set of fields, made once.
    const int nTesti = int(testi.size());
    std::map<QByteArray, db::Statement> scritture;
    const auto scrittura = [&](const QByteArray &cambiati, bool aderente) -> db::Statement & {
        QByteArray chiave = cambiati;
        chiave.append(aderente ? '1' : '0');
        db::Statement &ist = scritture[chiave];
        if (ist.isNull()) {
            QString assegna;
            for (int k = 0; k < nTesti; ++k)
                if (cambiati[k])
                    assegna += (assegna.isEmpty() ? QString() : QStringLiteral(", ")) + db::tableSource(testi[k].name) +
                               QStringLiteral(" = ?") + QString::number(k + 1);
            if (aderente)
                assegna += (assegna.isEmpty() ? QString() : QStringLiteral(", ")) + db::tableSource(settore) +
                           QStringLiteral(" = 3, ") + db::tableSource(livello) + QStringLiteral(" = 2");
            ist = db::Statement(archivio, QStringLiteral("UPDATE SCHEDAP SET ") + assegna + QStringLiteral(" WHERE ") +
                                              db::tableSource(id) + QStringLiteral(" = ?") + QString::number(nTesti + 1));
        }
        return ist;
    };

    // Every card is written, inside one transaction: the other windows keep reading the archive as it
    // was until the end, which needs the changed pages kept in memory rather than spilled to the file.
    // The caption comes back on every way out, after the rollback of a failed pass.
    struct Titolo {
        QPointer<QWidget> &w;
        const QString &titolo;
        ~Titolo()
        {
            if (w)
                w->setWindowTitle(titolo);
        }
    } rimetti{w, titolo};
    db::reserveCache(archivio, 262144);
    db::WriteTransaction transazione(archivio);
    int fatti = 0;
    qint64 mostrati = -1;
    vb::Cadence cadenza;
    std::vector<Scrittura> daScrivere;
    qint64 ultimo = std::numeric_limits<qint64>::min();
    const auto numero = [&](int colonna) -> std::optional<double> {
        if (leggi.isNull(colonna))
            return std::nullopt;
        return leggi.value(colonna).toDouble();
    };
    for (;;) {
        // One group read, the changes it needs noted; then written, with the reading closed.
        daScrivere.clear();
        int letti = 0;
        leggi.bind(1, ultimo);
        while (leggi.next()) {
            ++letti;
            Scrittura card;
            card.id = leggi.value(0).toLongLong();
            ultimo = card.id;
            card.cambiati = QByteArray(nTesti, '\0');
            for (int k = 0; k < nTesti; ++k) {
                const QByteArrayView t = leggi.utf8(k + 1);
                const bool nullo = t.isNull();
                QString nuovo;
                bool cambia = nullo;
                if (!nullo && giaPulito(t)) {
                    if (!t.isEmpty())
                        continue;
                } else if (!nullo) {
                    const QString valore = QString::fromUtf8(t);
                    const QString pulito = vb::Trim(vb::UCase(valore));
                    nuovo = verifica_STR(pulito);
                    // Upper-cased and trimmed once more: dropping a character may bare a blank.
                    if (nuovo.size() != pulito.size())
                        nuovo = vb::Trim(vb::UCase(nuovo));
                    cambia = nuovo != valore;
                }
                if (nuovo.isEmpty() && !testi[k].allowZeroLength)
                    throw VbError(QStringLiteral("Il campo '%1' non può essere una stringa di lunghezza zero.")
                                      .arg(testi[k].name),
                                  3315);
                if (cambia) {
                    card.cambiati[k] = 1;
                    card.valori.push_back(nuovo);
                }
            }
            if (codici) {
                const auto tipoCard = numero(nTesti + 1);
                card.aderente = tipoCard && *tipoCard == 2 &&
                                (numero(nTesti + 2) != 3.0 || numero(nTesti + 3) != 2.0);
            }
            if (card.aderente || !card.valori.empty())
                daScrivere.push_back(std::move(card));
        }
        if (letti == 0)
            break;

        for (const Scrittura &card : daScrivere) {
            db::Statement &scrivi = scrittura(card.cambiati, card.aderente);
            size_t j = 0;
            for (int k = 0; k < nTesti; ++k)
                if (card.cambiati[k])
                    scrivi.bind(k + 1, card.valori[j++]);
            scrivi.bind(nTesti + 1, card.id);
            scrivi.execute();
        }
        fatti += letti;
        // The caption and a yield at most every 50 ms: the cards do not wait on the screen.
        if (!cadenza.due())
            continue;
        if (w) {
            // The caption changes with the share in hundredths of a percent, not with every card.
            const qint64 centesimi = vb::RoundHalfEven(double(fatti) * 10000.0 / double(totale));
            if (centesimi != mostrati) {
                mostrati = centesimi;
                w->setWindowTitle(titolo + QStringLiteral(" ...") + percentuale(centesimi) + QStringLiteral("%"));
            }
        }
        vb::DoEvents();
    }
    transazione.commit();
}

void LISTA_AGGIUSTA()
{
    Lista *lista = Lista::existing();
    aggiusta_archivio(lista ? lista->Data1->databaseName() : Globali::PercorsoDB, lista);
    // The list shows the cards as the pass left them.
    if ((lista = Lista::existing()))
        lista->Data_refresh();
}

void diagnostica_database()
{
    const QString cr = QStringLiteral("\r");
    const QString domanda = tradotto(QStringLiteral("Questa procedura corregge eventuali errori di DataBase")) + cr
                            + tradotto(QStringLiteral("come quando si importano dati da altri programmi (es.: access, excel)")) + cr
                            + tradotto(QStringLiteral("La procedura impiegherà alcuni minuti, vuoi continuare")) + cr;
    if (vb::MsgBox(domanda, vb::vbYesNo + vb::vbInformation, tradotto(QStringLiteral("Attenzione!"))) != vb::vbYes)
        return;
    QString errore;
    {
        vb::HourGlass clessidra;
        vb::DoEvents();
        try {
            LISTA_AGGIUSTA();
        } catch (const VbError &e) {
            errore = e.description();
        } catch (const std::exception &e) {
            errore = QString::fromUtf8(e.what());
        }
    }
    vb::DoEvents();
    if (!errore.isEmpty()) {
        vb::ShowErrorDescription(errore);
        return;
    }
    vb::MsgBox(QStringLiteral("Procedura completata"), vb::vbInformation, QStringLiteral("Database!"));
}
