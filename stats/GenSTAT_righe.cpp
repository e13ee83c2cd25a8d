// The report rows: which councils get a row of the statistics, in which order, and the leader's name
// shown beside each (List2 and List3, one line per accepted leader card).
#include "platform/db/transaction.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/CodiciConsiglio.h"
#include "common/Globali.h"
#include "stats/GenSTAT.h"
#include "stats/GenSTAT_p.h"

// Fills List2 with council codes and List3 with leader names for the council selected in List1,
// and keeps the two lists line for line. It first points both data controls at the open archive.
// It then builds a SCHEDAP query for leader cards (tipo 1) from the report kind in Combo1[0] and
// the chosen level, with the statistics and list filters appended. Each card read is then tested
// by accetta, which narrows what the SQL cannot. Nothing is listed when no council is selected,
// the kind is neither 0 nor 1, or no level is chosen; in the first case List2 keeps its old lines.
void GenSTAT::Command5_Click()
{
    using vb::SqlQuote;
    using vb::UCase;

    List3->clear();
    const QString T = List1->currentItem() && List1->currentItem()->isSelected() ? List1->currentItem()->text()
                                                                                  : QString();
    if (T.isEmpty())
        return;
    Data1->setRecordSource(QString());
    Data1->refresh();
    // Data2 also loses its database name and record source, so afterwards it reads the archive
    // open now, although only Data1 is queried below.
    Data2->setDatabaseName(QString());
    Data2->setRecordSource(QString());
    Data2->refresh();
    const QString archivio = genstat::archivioAperto();
    Data1->setDatabaseName(archivio);
    Data2->setDatabaseName(archivio);

    const int tipo = Combo1[0].currentIndex();
    if (tipo != 0 && tipo != 1)
        return;
    // A chosen level gives L from 4 to 7; any other value makes the method return just below,
    // after List2 has been emptied.
    const int L = indiceLivello() + 4;
    List2->clear();
    if (L < 4 || L > 7)
        return;  // no level chosen: no report rows

    using CodiciConsiglio::posizioneInConsiglio;
    // C45 keeps codes that hold "-T" or are T itself, and that do not hold "T-"; C6 drops that
    // last test and also takes codes holding "T-"; each posizioneInConsiglio is an SQL position
    // test, 0 meaning absent.
    const QString C45 = QStringLiteral(" and (") + posizioneInConsiglio(QLatin1Char('-') + T) +
                        QStringLiteral(" <> 0 or consiglio = ") + SqlQuote(T) + QStringLiteral(")") +
                        QStringLiteral("and ") + posizioneInConsiglio(T + QLatin1Char('-')) + QStringLiteral(" =0");
    const QString C6 = QStringLiteral(" and (") + posizioneInConsiglio(QLatin1Char('-') + T) +
                       QStringLiteral(" <> 0 or ") + posizioneInConsiglio(T + QLatin1Char('-')) +
                       QStringLiteral(" <> 0 or consiglio = ") + SqlQuote(T) + QStringLiteral(")");
    // Kept exactly as it stands, without brackets around the OR.
    const QString C7 = QStringLiteral(" OR(") + posizioneInConsiglio(T) + QStringLiteral(" <> 0 AND LIVELLO >=4)");
    const QString code = CondConsStat + Globali::CondFiltro;

    QString sorgente;
    // Example: kind 0 with L = 5 reads levels 4 and 5 under C45, highest level first; kind 0 with
    // L = 7 reads every level from 6 with no council test at all.
    if (tipo == 0 && L == 7)
        sorgente = QStringLiteral("select * from SCHEDAP where tipo = 1 and livello >=6") + code;
    else if (tipo == 0)
        sorgente = QStringLiteral("select * from SCHEDAP where tipo = 1 and livello > 3 and livello >=") +
                   vb::Str(L - 1) + QStringLiteral(" and livello <=") + vb::Str(L) + (L == 6 ? C6 : C45) + code +
                   QStringLiteral(" order by livello desc");
    else if (L == 7)
        sorgente = QStringLiteral("select * from SCHEDAP where tipo = 1 and livello >=6") + C7 + code;
    else
        sorgente = QStringLiteral("select * from SCHEDAP where tipo = 1 and livello >=4") + C6 + code;
    Data1->setRecordSource(sorgente);
    Data1->refresh();

    // Kind 1 keeps T itself and every code that prima_istanza (prima_istanza_cg at level 7)
    // accepts for T; kind 0 at level 6 drops a card below level 6 only when its code differs from
    // T in both its first two and its last four characters.
    auto accetta = [&](const QString &codice, double lev) {
        if (tipo == 1)
            return codice == T || (L == 7 ? Globali::prima_istanza_cg(T, codice) : Globali::prima_istanza(T, codice));
        if (L == 6)
            return !(lev < 6 && vb::Left(codice, 2) != vb::Left(T, 2) && vb::Right(codice, 4) != vb::Right(T, 4));
        // Example: T = "AB12" and code "QZ-AB12" give P = "QZ-" and c = 'Z', above '9' (57), so a
        // level-4 card is dropped; code "Q3-AB12" gives c = '3' and the card stays. Level 4, kind
        // 0 at level 7, and level-5 codes no longer than T are always kept.
        if (L == 5 && codice.size() > T.size()) {
            const QString P = codice.left(codice.size() - T.size());
            const QChar c = P.size() >= 2 ? P.at(P.size() - 2) : P.at(0);
            return !(lev < 5 && c.unicode() > 57);
        }
        return true;
    };

    db::Recordset rs = Data1->recordset();
    const db::ReadTransaction lettura(Data1->database());  // one lock of the file for every row
    // Field positions are looked up once, outside the loop.
    const int consiglio = rs.fieldPosition(QStringLiteral("consiglio"));
    const int livello = rs.fieldPosition(QStringLiteral("livello"));
    const int nome = rs.fieldPosition(QStringLiteral("nome"));
    for (; !rs.eof(); rs.moveNext()) {
        if (cede())
            break;  // a stop: the lines found so far
        const QString codice = genstat::testoCampo(rs.value(consiglio));
        if (codice.isEmpty())
            continue;  // a card without a council leads none
        if (accetta(codice, genstat::numeroCampo(rs.value(livello)))) {
            // Code and name are added together, so the same line of List2 and List3 always belongs
            // to one card.
            List2->addItem(codice);
            List3->addItem(genstat::testoCampo(rs.value(nome)));
            m_rigaInCorso = List2->count() - 1;  // the newest line, shown at the next yield
        }
    }
    // The last line found becomes the current one.
    List2->setCurrentRow(List2->count() - 1);
}
