// The generators: for every report row, the cards of the open archive by level and kind, the premises
// and the publications with their print run, counted into dati of tempX.mdb; per council, per council
// and country, per council and city.
#include <QHash>
#include <QSet>

#include <algorithm>

#include "platform/db/sql.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/CodiciConsiglio.h"
#include "common/Globali.h"
#include "stats/GenSTAT.h"
#include "stats/GenSTAT_p.h"
#include "stats/Temporanei.h"
#include "stats/Gruppi.h"

namespace {

using vb::SqlQuote;
using vb::UCase;

// A text for a text field of dati: the empty text is stored as Null.
QVariant testoONull(const QString &testo) { return testo.isEmpty() ? QVariant() : QVariant(testo); }

bool soloAscii(const QString &t)
{
    return std::all_of(t.cbegin(), t.cend(), [](QChar ch) { return ch.unicode() < 128; });
}

// How many rows of dati a run writes between two commits.
int kRighePerConferma = 20000;

const char *const kNomiTabelle[] = {"schedap", "locali", "pubblicazioni"};

// Hands each row's values of a prepared statement over, in the statement's order.
template <class F>
void leggiRighe(db::Statement q, F &&riga)
{
    while (q.next())
        riga(q.values());
}

// The positions of the fields of dati a run writes, found once.
struct CampiDati {
    int nome, consiglio, consigliin, gruppo = -1;
    int conti[10];  // l1..l6, aderenti, locali, pubblicazioni, tiratura
    explicit CampiDati(const db::Recordset &rs, const QString &campoGruppo = QString())
    {
        nome = rs.fieldPosition(QStringLiteral("Nome"));
        consiglio = rs.fieldPosition(QStringLiteral("consiglio"));
        consigliin = rs.fieldPosition(QStringLiteral("Consigliin"));
        const char *const campi[] = {"l1", "l2", "l3", "l4", "l5", "l6", "aderenti", "locali", "pubblicazioni", "tiratura"};
        for (int k = 0; k < 10; ++k)
            conti[k] = rs.fieldPosition(QLatin1String(campi[k]));
        if (!campoGruppo.isEmpty())
            gruppo = rs.fieldPosition(campoGruppo);
    }
    int aderenti() const { return conti[6]; }
    int locali() const { return conti[7]; }
    int pubblicazioni() const { return conti[8]; }
    int tiratura() const { return conti[9]; }
};

using gruppi::Contatori;

// A group's counters into the fields of dati.
void scriviConti(db::Recordset &rs, const CampiDati &campi, const Contatori &conta)
{
    for (int i = 1; i <= 5; ++i)
        rs.setValue(campi.conti[i - 1], conta.l[i]);
    rs.setValue(campi.conti[5], conta.totale());
    rs.setValue(campi.aderenti(), conta.aderenti);
}

}  // namespace

qint64 genstat::contaRighe(const db::Database &d, const QString &sql)
{
    qint64 n = 0;
    leggiRighe(db::Statement(d, QStringLiteral("select count(*) from (") + sql + QStringLiteral(")")),
               [&](QVariantList &&r) { n = r.value(0).toLongLong(); });
    return n;
}

void GenSTAT::setRighePerConfermaForTests(int righe) { kRighePerConferma = righe > 0 ? righe : 20000; }

void genstat::ordinaSuDisco(const db::Database &d)
{
    // A report sorts every row of dati: the sort works in a few MiB of memory (the size of the page
    // cache) and keeps what does not fit in a temporary file. When the database refuses, the sort stays
    // in memory, as before.
    tryStep([&] {
        db::sortOnDisk(d);
        db::reserveCache(d, 2048);
    });
}

namespace {

// The page cache of a connection, in KiB. A run only appends to dati and edits rows it has just written,
// and reads the archive's cards by their index, mostly once each: small caches serve both, and the
// archive's connection has its usual one back after the run. When the database refuses, the connection
// keeps the cache it has.
constexpr int kCacheUsuale = 16000, kCacheDati = 2048, kCacheArchivio = 4096;
void cache(const db::Database &d, int kib)
{
    tryStep([&] { db::reserveCache(d, kib); });
}

}  // namespace

bool GenSTAT::preparaRun()
{
    if (!List1->currentItem() || !List1->currentItem()->isSelected() || List1->currentItem()->text().isEmpty())
        return false;
    Temporanei::richiedi_cartella(genstat::percorsoTempX());  // its folder, not a missing file, is the fault
    Data1->setRecordSource(QString());
    Data1->refresh();
    Data2->setDatabaseName(QString());
    Data2->setRecordSource(QString());
    Data2->refresh();
    EleminaRecord();
    const QString archivio = genstat::archivioAperto();
    Data1->setDatabaseName(archivio);
    Data2->setDatabaseName(archivio);
    Command5_Click();
    cede(true);
    leggiCodiciArchivio();
    // The run reads the archive in one read transaction instead of one per statement.
    m_archivio = Data2->database();
    m_lettura.emplace(m_archivio);
    m_tempX = db::openDatabase(genstat::percorsoTempX());
    cache(m_tempX, kCacheDati);
    // The rows of a run go in as one write; a stopped or failed run keeps the rows written so far.
    m_scrittura.emplace(m_tempX);
    m_dati = m_tempX.openRecordset(QStringLiteral("select * from dati"));
    return true;
}

void GenSTAT::chiudiScratch()
{
    if (!m_dati.isNull())
        tryStep([this] { m_dati.close(); });
    m_dati = db::Recordset();
    if (m_scrittura)
        tryStep([this] { m_scrittura->commit(); });
    m_scrittura.reset();
    if (m_tempX.isOpen())
        tryStep([this] { m_tempX.close(); });
    m_tempX = db::Database();
    m_lettura.reset();
    if (m_archivio.isOpen())
        cache(m_archivio, kCacheUsuale);
    m_archivio = db::Database();
}

void GenSTAT::leggiCodiciArchivio()
{
    // Every spelling of every council code of the cards, premises and publications, as stored.
    Data2->setRecordSource(QString());
    Data2->refresh();
    m_archivio = Data2->database();
    cache(m_archivio, kCacheArchivio);
    for (int t = 0; t < kTabelle; ++t) {
        m_codiciArchivio[t].clear();
        m_indiceArchivio[t] = IndiceCodici();
        // Spellings that differ in letter case only are one text to the engine's text order: read in
        // SQLite's own form, which can compare them byte by byte.
        const QString sql = QStringLiteral("SELECT DISTINCT consiglio COLLATE BINARY FROM ") +
                            QLatin1String(kNomiTabelle[t]) + QStringLiteral(" WHERE consiglio IS NOT NULL");
        leggiRighe(db::Statement::sqlite(m_archivio, sql), [&](QVariantList &&r) {
            const QString codice = r.at(0).toString();
            m_codiciArchivio[t].push_back({CodiciConsiglio::piegato(UCase(codice)), codice});
            m_indiceArchivio[t].aggiungi(m_codiciArchivio[t].back().first);
        });
    }
}

QList<QVariantList> GenSTAT::righe(int tabella, const QString &campi, const Condizione &c, const QString &coda)
{
    // No code of the table can match: no query, no row.
    QList<QVariantList> risultato;
    const QString &codici = c.codici[tabella];
    if (codici.isEmpty())
        return risultato;
    // Read straight from the archive's connection: only a few fields of the rows, once, in the query's
    // order.
    const QString sql = QStringLiteral("select ") + campi + QStringLiteral(" from ") +
                        QLatin1String(kNomiTabelle[tabella]) + QStringLiteral(" where ") + codici +
                        c.testoRidotto[tabella] + coda;
    leggiRighe(db::Statement(m_archivio, sql), [&](QVariantList &&r) { risultato << std::move(r); });
    return risultato;
}

void GenSTAT::distingui()
{
    m_condizioni.clear();
    m_righeDistinte.clear();
    m_indiceRighe = IndiceCodici();
    QSet<QString> visti;
    for (int k = 0; k < List2->count(); ++k) {
        const QString voce = List2->item(k)->text();
        if (!visti.contains(voce)) {
            visti.insert(voce);
            const QString maiuscolo = UCase(voce);
            m_righeDistinte.push_back({voce, maiuscolo, CodiciConsiglio::piegato(maiuscolo)});
            m_indiceRighe.aggiungi(m_righeDistinte.back().piegato);
        }
    }
}

GenSTAT::Condizione &GenSTAT::condizioneConsiglio(int i, bool coordGenerale, bool gruppi)
{
    const QString C = List2->item(i)->text();
    // A council listed again (two leaders) has the same condition.
    auto trovata = m_condizioni.find(C);
    if (trovata == m_condizioni.end())
        trovata = m_condizioni.insert(C, costruisciCondizione(C, coordGenerale, gruppi));
    return *trovata;
}

GenSTAT::Condizione GenSTAT::costruisciCondizione(const QString &C, bool coordGenerale, bool gruppi)
{
    const QString U = UCase(C);
    Condizione c;
    c.testo = CodiciConsiglio::posizioneInConsiglio(U) + QStringLiteral(" <> 0");
    QString coda;
    if (!coordGenerale) {
        coda = QStringLiteral(" and right(UCase(consiglio),3) = ") + SqlQuote(vb::Right(U, 3));
        if (Combo1[0].currentIndex() == 1 && vb::Val(vb::Right(C, 1)) > 0)
            coda.clear();
    }
    c.testo += coda;
    // Every other reported council whose code holds this one has its own rows (a council listed twice
    // adds its piece once).
    QStringList esclusi, esclusiPiegati;
    QString pezzi;
    // A code holds another as the database's InStr finds it: letter case folded away by the one rule.
    const QString Upiegato = CodiciConsiglio::piegato(U);
    m_indiceRighe.candidati(Upiegato, [&](int k) {
        const RigaDistinta &r = m_righeDistinte[size_t(k)];
        if (r.voce == C || !CodiciConsiglio::contiene(r.piegato, Upiegato))
            return;
        if (!gruppi && !coda.isEmpty() && !CodiciConsiglio::uguali(vb::Right(r.maiuscolo, 2), vb::Right(U, 2)))
            return;
        pezzi += QStringLiteral(" and ") + CodiciConsiglio::posizioneInConsiglio(r.maiuscolo) + QStringLiteral(" = 0");
        esclusi << r.maiuscolo;
        esclusiPiegati << r.piegato;
    });
    const QString base = c.testo;
    c.testo += pezzi;
    // Per table, the codes the condition can select: those holding U (letter case ignored) and no
    // excluded code. Handed to the query as a list the database finds through its index, ahead of the
    // condition itself. Over plain ASCII codes the list has already left out every code holding an
    // excluded one, exactly as the database would, so those tests need not run again on each row.
    const bool esclusiAscii = std::all_of(esclusi.cbegin(), esclusi.cend(), soloAscii);
    for (int t = 0; t < kTabelle; ++t) {
        bool ascii = esclusiAscii;
        QString &lista = c.codici[t];
        m_indiceArchivio[t].candidati(Upiegato, [&](int k) {
            const QString &piegato = m_codiciArchivio[t][size_t(k)].first;
            const QString &codice = m_codiciArchivio[t][size_t(k)].second;
            if (!CodiciConsiglio::contiene(piegato, Upiegato))
                return;
            if (std::any_of(esclusiPiegati.cbegin(), esclusiPiegati.cend(),
                            [&](const QString &V) { return CodiciConsiglio::contiene(piegato, V); }))
                return;
            ascii = ascii && soloAscii(codice);
            lista += lista.isEmpty() ? QStringLiteral("consiglio IN (") : QStringLiteral(", ");
            lista += SqlQuote(codice);
        });
        if (!lista.isEmpty())
            lista += QStringLiteral(") and ");
        c.testoRidotto[t] = ascii ? base : c.testo;
    }
    return c;
}

void GenSTAT::stat_generale()
{
    if (!preparaRun())
        return;
    distingui();
    const bool coordGenerale = indiceLivello() == 3;
    const CampiDati campi(m_dati);
    const int n = List2->count();
    for (int i = 0; i < n; ++i) {
        m_rigaInCorso = i;  // highlighted at the next yield
        const QString C = List2->item(i)->text();
        m_dati.addNew();
        m_dati.setValue(campi.nome, testoONull(List3->item(i) ? List3->item(i)->text() : QString()));
        m_dati.setValue(campi.consiglio, C);
        m_dati.setValue(campi.consigliin, CONVERTI_CONS(C));

        m_vai = {0, 8};
        Condizione &cc = condizioneConsiglio(i, coordGenerale, false);
        // A council listed again (two leaders) has the counts of its first line.
        if (!cc.contato) {
            Contatori conta;
            for (const QVariantList &r : righe(kSchede, QStringLiteral("tipo, livello"), cc,
                                               Globali::CondFiltro + CondConsStat + QStringLiteral(" order by paese"))) {
                if (genstat::numeroCampo(r.at(0)) == 2)
                    conta.aderenti += 1;
                else
                    conta.livello(genstat::numeroCampo(r.at(1)));
            }
            for (int k = 1; k <= 5; ++k)
                cc.conti[k - 1] = conta.l[k];
            cc.conti[5] = conta.totale();
            cc.conti[6] = conta.aderenti;
            cc.conti[7] = double(righe(kLocali, QStringLiteral("id"), cc, CondConsStat + CondRisStat).size());
            for (const QVariantList &r :
                 righe(kPubblicazioni, QStringLiteral("tiratura"), cc, CondConsStat + CondRisStatPub)) {
                cc.conti[8] += 1;
                cc.conti[9] += genstat::numeroCampo(r.at(0));
            }
            cc.contato = true;
        }
        m_vai.first += 2;
        for (int k = 0; k < 10; ++k)
            m_dati.setValue(campi.conti[k], cc.conti[k]);
        m_dati.update();

        if (cede())
            return;  // stopped: no report
    }
    chiudiScratch();
    Excel_CC2();
}

void GenSTAT::stat_paesi() { stat_gruppi(false); }
void GenSTAT::stat_citta() { stat_gruppi(true); }

void GenSTAT::stat_gruppi(bool perCitta)
{
    if (!preparaRun())
        return;
    const bool coordGenerale = indiceLivello() == 3;
    distingui();
    const QString campoGruppo = perCitta ? QStringLiteral("cittaa") : QStringLiteral("paese");
    const CampiDati campi(m_dati, campoGruppo);
    const gruppi::Raggruppamento gruppo(perCitta, perCitta ? m_dati.fieldDef(campi.gruppo).size : 0);

    // The row of dati of a council and group: the first one written, as a search of dati would find it.
    // Kept per council (as a search by its code finds it, letter case aside) only until its last line
    // of the report, so that a long report does not hold every row it wrote.
    QHash<QString, QHash<QString, db::Recordset::Bookmark>> righeDati;
    auto ricorda = [&](QHash<QString, db::Recordset::Bookmark> &righe, const QString &chiave) {
        if (!righe.contains(chiave))
            righe.insert(chiave, m_dati.lastModified());
    };
    // The groups of a council, counted once.
    struct Conti {
        gruppi::GruppiSchede schede;
        std::vector<gruppi::Somma> risorse[2];  // premises, publications
        bool schedeContate = false;
        bool risorseContate[2] = {false, false};
    };
    QHash<QString, Conti> giaContati;
    const int n = List2->count();
    // What a council leaves for a later line of its own goes once that line has passed. A code written
    // only one way in the report finds, at its later lines, the premises and publications already
    // stored in the rows of its first line: the same figures into the same rows, which these lines can
    // leave out. Only a code written in several ways keeps its rows for the lines after the first.
    QStringList consigli;
    for (int i = 0; i < n; ++i)
        consigli << List2->item(i)->text();
    const gruppi::RigheConsigli righeConsigli(consigli);
    // The rows of a run are committed every so many, so that the transaction's record of them stays short.
    int daConfermare = 0;
    for (int i = 0; i < n; ++i) {
        m_rigaInCorso = i;  // highlighted at the next yield
        const QString C = List2->item(i)->text();
        const QString chiaveC = gruppi::RigheConsigli::chiave(C);
        const QString chiaveOrdine = CONVERTI_CONS(C);
        const QVariant nome = testoONull(List3->item(i) ? List3->item(i)->text() : QString());
        // The council's condition is needed by the queries of its first line only.
        const Condizione *condizione = nullptr;
        auto cc = [&]() -> const Condizione & {
            if (!condizione)
                condizione = &condizioneConsiglio(i, coordGenerale, true);
            return *condizione;
        };
        if (perCitta) {
            if (const auto c = giaContati.constFind(C); c == giaContati.constEnd() || !c->schedeContate)
                cc();
            if (cede())
                return;
        }

        auto intesta = [&](const QVariant &chiave) {
            m_dati.setValue(campi.nome, nome);
            m_dati.setValue(campi.consiglio, C);
            m_dati.setValue(campi.consigliin, chiaveOrdine);
            m_dati.setValue(campi.gruppo, gruppo.valore(chiave));
        };

        // A council listed again (two leaders) has the groups of its first line: the same queries would
        // give the same figures.
        Conti &conti = giaContati[C];
        QHash<QString, db::Recordset::Bookmark> &righeConsiglio = righeDati[chiaveC];
        // Cards: one row per group, the groups in the order of their first card.
        if (!conti.schedeContate) {
            const QList<QVariantList> schede =
                righe(kSchede, QStringLiteral("tipo, livello, paese, cittaA"), cc(),
                      QStringLiteral(" and id <> 0 ") + Globali::CondFiltro + CondConsStat +
                          (perCitta ? QStringLiteral(" order by rtrim(cittaA)") : QStringLiteral(" order by paese")));
            if (!schede.isEmpty())
                m_vai = {0, int(schede.size())};
            const bool contate = gruppo.contaSchede(schede, perCitta ? 3 : 2, conti.schede, [&] {
                if (perCitta && cede())
                    return false;
                ++m_vai.first;
                return true;
            });
            if (!contate)
                return;
            conti.schedeContate = true;
        }
        // A council without selected cards writes no card row.
        for (const auto &[chiave, conta] : conti.schede) {
            m_dati.addNew();
            intesta(chiave);
            scriviConti(m_dati, campi, conta);
            m_dati.update();
            ricorda(righeConsiglio, gruppo.chiaveRiga(chiave));
            ++daConfermare;
        }

        // Premises, then publications: their counts go to the council's row of the same group.
        auto passa = [&](int tabella, const QString &condRisorse, bool pubblicazioni) {
            std::vector<gruppi::Somma> &somme = conti.risorse[pubblicazioni ? 1 : 0];
            if (!conti.risorseContate[pubblicazioni ? 1 : 0]) {
                const QString campo = perCitta ? QStringLiteral("città") : QStringLiteral("npaese");
                somme = gruppo.somma(righe(tabella, campo + (pubblicazioni ? QStringLiteral(", tiratura") : QString()),
                                           cc(), QStringLiteral(" and id <> 0 ") + CondConsStat + condRisorse +
                                                     QStringLiteral(" order by ") + campo),
                                     pubblicazioni);
                conti.risorseContate[pubblicazioni ? 1 : 0] = true;
            }
            for (const gruppi::Somma &s : somme) {
                const QString chiave = gruppo.chiaveRiga(s.chiave);
                const auto riga = righeConsiglio.constFind(chiave);
                if (riga == righeConsiglio.constEnd()) {
                    ++daConfermare;
                    m_dati.addNew();
                    intesta(s.chiave);
                } else {
                    m_dati.setBookmark(*riga);
                    m_dati.edit();
                }
                if (pubblicazioni) {
                    m_dati.setValue(campi.pubblicazioni(), s.righe);
                    m_dati.setValue(campi.tiratura(), s.tiratura);
                } else {
                    m_dati.setValue(campi.locali(), s.righe);
                }
                m_dati.update();
                ricorda(righeConsiglio, chiave);
            }
        };
        const bool primaRiga = !conti.risorseContate[0];
        const bool unaScrittura = righeConsigli.unaScrittura(C);
        if (primaRiga || !unaScrittura) {
            passa(kLocali, CondRisStat, false);
            passa(kPubblicazioni, CondRisStatPub, true);
        }
        m_condizioni.remove(C);
        if (righeConsigli.ultima(C, i)) {
            giaContati.remove(C);
        } else if (primaRiga) {
            // What the later lines of the council still need: its card groups, and its premises and
            // publications only when its code is written in several ways.
            conti.schede.shrink_to_fit();
            for (std::vector<gruppi::Somma> &r : conti.risorse)
                if (unaScrittura)
                    std::vector<gruppi::Somma>().swap(r);
                else
                    r.shrink_to_fit();
        }
        if (righeConsigli.ultimaCasoA(C, i) || unaScrittura)
            righeDati.remove(chiaveC);
        if (daConfermare >= kRighePerConferma) {
            m_scrittura->commit();
            m_scrittura.emplace(m_tempX);
            daConfermare = 0;
            // No row written so far is needed again: the cursor starts again without them, so that it
            // does not hold the key of every row of the report.
            if (righeDati.isEmpty()) {
                m_dati.close();
                m_dati = m_tempX.openRecordset(QStringLiteral("select * from dati where 1 = 0"));
            }
        }

        if (cede())
            return;  // stopped: no report
    }
    chiudiScratch();
    if (perCitta)
        Excel_CC3();
    else
        Excel_CC2();
}
