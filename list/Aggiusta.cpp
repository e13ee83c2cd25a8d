#include "list/Aggiusta.h"

#include <QLocale>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <QPointer>
#include <QWidget>

#include <sqlite3.h>

#include "list/Istruzione.h"
#include "list/Lista.h"
#include "platform/runtime/ansi.h"
#include "platform/db/db.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "shell/Globali.h"
#include "shell/Lingue.h"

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

// A card the pass changes: its key, which text fields change and their new texts (UTF-8, in field
// order), and whether its adherent codes are set.
struct Scrittura {
    qint64 id = 0;
    QByteArray cambiati;
    std::vector<QByteArray> valori;
    bool aderente = false;
};

// A text the pass leaves as it is, told from its UTF-8 bytes without making a text of it: printable
// ASCII without small letters and without a blank at either end.
bool giaPulito(const char *t, int n)
{
    if (n == 0)
        return true;
    if (t[0] == ' ' || t[n - 1] == ' ')
        return false;
    for (int i = 0; i < n; ++i) {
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
    struct Chiusura {
        db::Database &d;
        ~Chiusura() { tryStep([this] { d.close(); }); }
    } chiusura{archivio};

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

    sqlite3 *h = archivio.nativeHandle();
    const int totale = archivio.openRecordset(QStringLiteral("select count(*) from SCHEDAP")).value(0).toInt();
    if (totale == 0)
        return;

    QPointer<QWidget> w(finestra);
    const QString titolo = w ? w->windowTitle() : QString();

    // The cards are read in groups, in key order, by one statement each, and written back one by one
    // where the pass changes them (the same result, without rewriting and re-indexing clean cards).
    QString campi = nomeSql(id);
    for (const db::FieldDef &f : testi)
        campi += QStringLiteral(", ") + nomeSql(f.name);
    if (codici)
        campi += QStringLiteral(", ") + nomeSql(tipo) + QStringLiteral(", ") + nomeSql(settore) + QStringLiteral(", ") +
                 nomeSql(livello);
    Istruzione leggi(h, QStringLiteral("SELECT ") + campi + QStringLiteral(" FROM SCHEDAP WHERE ") + nomeSql(id) +
                            QStringLiteral(" > ?1 ORDER BY ") + nomeSql(id) + QStringLiteral(" LIMIT 2000"));
    // The statement that writes a card sets only the fields the pass changes in it (an unchanged
    // council code keeps its index entry); one statement for each set of fields, made once.
    const int nTesti = int(testi.size());
    std::map<QByteArray, std::unique_ptr<Istruzione>> scritture;
    const auto scrittura = [&](const QByteArray &cambiati, bool aderente) -> Istruzione & {
        QByteArray chiave = cambiati;
        chiave.append(aderente ? '1' : '0');
        auto &ist = scritture[chiave];
        if (!ist) {
            QString assegna;
            for (int k = 0; k < nTesti; ++k)
                if (cambiati[k])
                    assegna += (assegna.isEmpty() ? QString() : QStringLiteral(", ")) + nomeSql(testi[k].name) +
                               QStringLiteral(" = ?") + QString::number(k + 1);
            if (aderente)
                assegna += (assegna.isEmpty() ? QString() : QStringLiteral(", ")) + nomeSql(settore) +
                           QStringLiteral(" = 3, ") + nomeSql(livello) + QStringLiteral(" = 2");
            ist = std::make_unique<Istruzione>(h, QStringLiteral("UPDATE SCHEDAP SET ") + assegna + QStringLiteral(" WHERE ") +
                                                      nomeSql(id) + QStringLiteral(" = ?") + QString::number(nTesti + 1));
        }
        return *ist;
    };

    // Every card is written, inside one transaction: the other windows keep reading the archive as it
    // was until the end, which needs the changed pages kept in memory rather than spilled to the file.
    sqlite3_exec(h, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr);
    archivio.beginTrans();
    try {
        int fatti = 0;
        qint64 mostrati = -1;
        vb::Cadence cadenza;
        std::vector<Scrittura> scritture;
        qint64 ultimo = std::numeric_limits<qint64>::min();
        const auto numero = [&](int colonna) -> std::optional<double> {
            if (sqlite3_column_type(leggi.s, colonna) == SQLITE_NULL)
                return std::nullopt;
            return sqlite3_column_double(leggi.s, colonna);
        };
        for (;;) {
            // One group read, the changes it needs noted; then written, with the reading closed.
            scritture.clear();
            int letti = 0;
            sqlite3_bind_int64(leggi.s, 1, ultimo);
            int rc;
            while ((rc = sqlite3_step(leggi.s)) == SQLITE_ROW) {
                ++letti;
                Scrittura card;
                card.id = sqlite3_column_int64(leggi.s, 0);
                ultimo = card.id;
                card.cambiati = QByteArray(nTesti, '\0');
                for (int k = 0; k < nTesti; ++k) {
                    const bool nullo = sqlite3_column_type(leggi.s, k + 1) == SQLITE_NULL;
                    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(leggi.s, k + 1));
                    const int n = sqlite3_column_bytes(leggi.s, k + 1);
                    QString nuovo;
                    bool cambia = nullo;
                    if (!nullo && giaPulito(t, n)) {
                        if (n > 0)
                            continue;
                    } else if (!nullo) {
                        const QString valore = QString::fromUtf8(t, n);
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
                        card.valori.push_back(nuovo.toUtf8());
                    }
                }
                if (codici) {
                    const auto tipoCard = numero(nTesti + 1);
                    card.aderente = tipoCard && *tipoCard == 2 &&
                                    (numero(nTesti + 2) != 3.0 || numero(nTesti + 3) != 2.0);
                }
                if (card.aderente || !card.valori.empty())
                    scritture.push_back(std::move(card));
            }
            if (rc != SQLITE_DONE) {
                sqlite3_reset(leggi.s);
                leggi.errore();
            }
            sqlite3_reset(leggi.s);
            if (letti == 0)
                break;

            for (const Scrittura &card : scritture) {
                Istruzione &scrivi = scrittura(card.cambiati, card.aderente);
                size_t j = 0;
                for (int k = 0; k < nTesti; ++k)
                    if (card.cambiati[k]) {
                        const QByteArray &v = card.valori[j++];
                        sqlite3_bind_text(scrivi.s, k + 1, v.constData(), int(v.size()), SQLITE_STATIC);
                    }
                sqlite3_bind_int64(scrivi.s, nTesti + 1, card.id);
                scrivi.esegui();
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
        archivio.commitTrans();
    } catch (...) {
        tryStep([&] { archivio.rollback(); });
        if (w)
            w->setWindowTitle(titolo);
        throw;
    }
    if (w)
        w->setWindowTitle(titolo);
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
