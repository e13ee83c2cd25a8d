#include "list/Aggiusta.h"

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <sqlite3.h>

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

QString tradotto(const QString &testo)
{
    QString t = testo;
    tryStep([&] { t = Lingue::traduci_testo(testo); });
    return t;
}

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

void aggiusta_archivio(const QString &percorso, QWidget *finestra)
{
    db::Database archivio = db::openDatabase(percorso);
    struct Chiusura {
        db::Database &d;
        ~Chiusura() { tryStep([this] { d.close(); }); }
    } chiusura{archivio};

    db::Recordset rs = archivio.openRecordset(QStringLiteral("select * from SCHEDAP"));
    if (rs.eof())
        return;

    QPointer<QWidget> w(finestra);
    const QString titolo = w ? w->windowTitle() : QString();
    rs.moveLast();
    const int totale = rs.recordCount();
    rs.moveFirst();

    QList<int> testi;
    for (int i = 0; i < rs.fieldCount(); ++i)
        if (rs.fieldDef(i).type == db::dbText)
            testi << i;
    const int tipo = rs.fieldIndex(QStringLiteral("tipo"));

    // Every card is written, inside one transaction: the other windows keep reading the archive as it
    // was until the end, which needs the changed pages kept in memory rather than spilled to the file.
    sqlite3_exec(archivio.nativeHandle(), "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr);
    archivio.beginTrans();
    try {
        int fatti = 0;
        qint64 mostrati = -1;
        while (!rs.eof()) {
            rs.edit();
            for (int i : testi) {
                const QVariant v = rs.value(i);
                QString nuovo;
                if (v.isValid()) {
                    const QString pulito = vb::Trim(vb::UCase(v.toString()));
                    nuovo = verifica_STR(pulito);
                    // Upper-cased and trimmed once more: dropping a character may bare a blank.
                    if (nuovo.size() != pulito.size())
                        nuovo = vb::Trim(vb::UCase(nuovo));
                }
                rs.setValue(i, nuovo);
            }
            if (tipo >= 0) {
                const QVariant t = rs.value(tipo);
                if (t.isValid() && t.toDouble() == 2) {
                    rs.setValue(QStringLiteral("settore"), 3);
                    rs.setValue(QStringLiteral("livello"), 2);
                }
            }
            rs.update();
            rs.moveNext();
            ++fatti;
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
