// The structure census: the run of the list's census button over the category rows (`Lista::carica_ZZ`).
#include "stats/Censimento.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QtGlobal>

#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/sql.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"
#include "platform/runtime/vb.h"
#include "shell/ChedataX.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "stats/Temporanei.h"
#include "stats/Vdati.h"

using namespace Globali;

namespace {

const QString DQ = QStringLiteral("\"");

QString dataConteggio() { return vb::FormatDMY(DataConteggio); }

constexpr int kLivelli = 5;  // levels 3 to 7
constexpr int kSezioni = 20;

struct Riga {
    bool testa = false;
    QString testo;
    qint64 conta[kLivelli] = {};
    qint64 totale = 0;
    QString filtro;
    QString perc[kLivelli + 1];
};

}  // namespace

// ---- the run --------------------------------------------------------------------------------------

namespace Censimento {

QString limite_data()
{
    return QStringLiteral(" and  dataing <= datevalue(") + DQ + dataConteggio() + DQ + QStringLiteral(")");
}

QString query_livello(const QString &condFiltro, const QString &condizione, int livello)
{
    return QStringLiteral("select * from schedap where tipo = 1") + limite_data() + condFiltro +
           QStringLiteral(" and livello = ") + vb::Str(livello) + condizione;
}

namespace {

// The sets of values a group of tests reads, each at its place (0, 1, ... in the order met): a table
// of open addressing over the sets' bytes, which are kept one after the other.
class Insiemi
{
public:
    // The place of the set `chiave`, added when new (`nuovo` then true).
    size_t posto(std::string_view chiave, bool &nuovo)
    {
        if ((m_inizi.size() + 1) * 2 > m_tabella.size())
            cresci();
        const size_t h = hash(chiave);
        const size_t maschera = m_tabella.size() - 1;
        for (size_t i = h & maschera;; i = (i + 1) & maschera) {
            const qsizetype v = m_tabella[i];
            if (v < 0) {
                m_tabella[i] = qsizetype(m_inizi.size());
                m_hash.push_back(h);
                m_inizi.push_back(m_byte.size());
                m_byte.insert(m_byte.end(), chiave.begin(), chiave.end());
                nuovo = true;
                return m_inizi.size() - 1;
            }
            if (m_hash[size_t(v)] == h && this->chiave(size_t(v)) == chiave) {
                nuovo = false;
                return size_t(v);
            }
        }
    }
    size_t size() const { return m_inizi.size(); }

private:
    // A set's bytes mixed eight at a time: a few dozen bytes, hashed for every card.
    static size_t hash(std::string_view b)
    {
        quint64 h = 0x9e3779b97f4a7c15ull ^ b.size();
        const auto mescola = [&h](quint64 w) {
            h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
            h ^= h >> 31;
        };
        size_t i = 0;
        for (; i + 8 <= b.size(); i += 8) {
            quint64 w;
            std::memcpy(&w, b.data() + i, 8);
            mescola(w);
        }
        if (i < b.size()) {
            quint64 w = 0;
            std::memcpy(&w, b.data() + i, b.size() - i);
            mescola(w);
        }
        h ^= h >> 29;
        h *= 0x94d049bb133111ebull;
        return size_t(h ^ (h >> 32));
    }
    std::string_view chiave(size_t v) const
    {
        const size_t fine = v + 1 < m_inizi.size() ? m_inizi[v + 1] : m_byte.size();
        return std::string_view(m_byte.data() + m_inizi[v], fine - m_inizi[v]);
    }
    void cresci()
    {
        m_tabella.assign(std::max<size_t>(64, m_tabella.size() * 2), -1);
        const size_t maschera = m_tabella.size() - 1;
        for (size_t v = 0; v < m_inizi.size(); ++v) {
            size_t i = m_hash[v] & maschera;
            while (m_tabella[i] >= 0)
                i = (i + 1) & maschera;
            m_tabella[i] = qsizetype(v);
        }
    }
    std::vector<qsizetype> m_tabella;
    std::vector<size_t> m_hash, m_inizi;
    std::vector<char> m_byte;
};

}  // namespace

namespace {

constexpr const char *kValore = "nuve_valore";  // the name a call stands under in its group's tests

// A group of tests made together on the sets of values its cards hold at the same places of their row.
struct Gruppo {
    std::vector<int> posti;  // its values' places among the row's tested values
    QStringList nomi;        // the names its tests give them
    bool campi = true;       // fields of the cards (else a call's values, held as given)
    std::vector<int> condizioni;  // its tests
    QStringList prove;            // the tests as made on its values
    // A group made of a call's values counts only the cards on which the call gives a number or Null;
    // the group of the same tests on the call's fields, only the others.
    int soloNumeri = -1, soloAltri = -1;  // the call's place
    Insiemi insiemi;                                  // the sets of values met
    std::vector<std::array<qint64, kLivelli>> conta;  // the cards of each set at each level
    std::vector<db::Statement::Cell> valori;          // the values of each set, set after set
    std::vector<std::string> byte;                    // the bytes of its texts and blobs, in the same places
    // A group of one value: the set of each small whole number met in it (-1: none yet).
    std::vector<qsizetype> piccoli;
};

// The one call through which a test reads the card's fields, however many times it makes it, and the
// test written with the call's value in its place: the test then gives on a card what it gives on the
// call's value there, whatever fields the call reads. Empty when the test reads fields otherwise too,
// or through calls of more than one form. `legge` keeps what is known of each call: whether it reads
// a field of the card.
QString chiamataComune(db::Database &archivio, const QString &prova, QString &riscritta, QHash<QString, bool> &legge)
{
    const auto leggeCampi = [&](const QString &espressione) {
        for (const QString &letto : archivio.fieldsRead(QStringLiteral("select (") + espressione +
                                                        QStringLiteral(") from schedap")))
            if (letto.startsWith(QStringLiteral("schedap."), Qt::CaseInsensitive))
                return true;
        return false;
    };
    QString comune;
    std::vector<db::TextSpan> posti;
    for (const db::TextSpan &c : db::outerCalls(prova)) {
        const QString testo = prova.mid(c.at, c.size);
        auto l = legge.constFind(testo);
        if (l == legge.constEnd())
            l = legge.insert(testo, leggeCampi(testo));
        if (!*l)
            continue;
        if (!comune.isEmpty() && testo != comune)
            return {};
        comune = testo;
        posti.push_back(c);
    }
    if (comune.isEmpty())
        return {};
    const auto scritta = [&](const QString &alPosto) {
        QString t = prova;
        for (auto c = posti.rbegin(); c != posti.rend(); ++c)
            t.replace(c->at, c->size, alPosto);
        return t;
    };
    if (leggeCampi(scritta(QStringLiteral("Null"))))
        return {};
    riscritta = scritta(QString::fromLatin1(kValore));
    return comune;
}

}  // namespace

std::vector<std::array<qint64, 5>> conteggi(db::Database &archivio, const QString &condFiltro,
                                            const QStringList &condizioni, qint64 *strutture)
{
    // Each row's test ("1 = 1 and <condizione>", the very test the row's query makes of a card) reads a
    // few fields of the card, its sex or its entry date, and gives the same for every card holding the
    // same values in them, stored alike. The structure cards of the filter are read once; each card of
    // levels 3 to 7 entered by the counting date is counted under the values it holds in the fields of
    // each test, and then the database makes each test once on each set of values met, held as the
    // card's fields hold them (Statement::testOnValues). Each truth (-1, 0 or Null) weighs the count of
    // its set. The counts are those of the rows' queries, whatever the cards hold, and the database works
    // out each test once for a set of values instead of once for a card. The read sees the archive as it
    // stands at its start.
    // Tests that read their fields only through one call, the same in each (the months from the entry
    // date to the counting date, a datediff of a few thousand dates), are made on the call's values
    // instead: the call is worked out on each card as it is read, and the tests once on each value it
    // gives (a few hundred), in its place. A call's value that is a text or bytes, whose order in a test
    // could depend on the card's fields, sends its card to the tests on the fields.
    const db::ReadTransaction lettura(archivio);
    const int n = int(condizioni.size());
    QStringList campi;     // every field a test reads
    QStringList chiamate;  // the calls tests read the cards' fields through
    std::vector<Gruppo> gruppi;
    // The group of the tests read at `posti`, made with `campi` or on a call's values, on the cards
    // a call's value at `soloNumeri` or `soloAltri` sends to it.
    const auto gruppo = [&](const std::vector<int> &posti, bool diCampi, int soloNumeri, int soloAltri) -> Gruppo & {
        for (Gruppo &g : gruppi)
            if (g.posti == posti && g.campi == diCampi && g.soloNumeri == soloNumeri && g.soloAltri == soloAltri)
                return g;
        Gruppo &g = gruppi.emplace_back();
        g.posti = posti;
        g.campi = diCampi;
        g.soloNumeri = soloNumeri;
        g.soloAltri = soloAltri;
        for (int c : posti)
            g.nomi << (diCampi ? campi[c] : QString::fromLatin1(kValore));
        return g;
    };
    std::vector<QString> riscritte(static_cast<size_t>(n));  // each test made on its call's value, if it has one
    QHash<QString, bool> legge;
    std::vector<QString> chiamataDi(static_cast<size_t>(n));
    std::vector<std::vector<int>> campiDi(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const QString prova = QStringLiteral("1 = 1") + condizioni[k];
        std::vector<int> &suoi = campiDi[size_t(k)];
        for (const QString &letto : archivio.fieldsRead(QStringLiteral("select (") + prova +
                                                         QStringLiteral(") from schedap"))) {
            const QString campo = letto.mid(letto.indexOf(u'.') + 1);
            qsizetype i = campi.indexOf(campo, 0);
            if (i < 0) {
                i = campi.size();
                campi << campo;
            }
            if (std::find(suoi.begin(), suoi.end(), int(i)) == suoi.end())
                suoi.push_back(int(i));
        }
        std::sort(suoi.begin(), suoi.end());
        if (!suoi.empty())
            chiamataDi[size_t(k)] = chiamataComune(archivio, prova, riscritte[size_t(k)], legge);
    }
    for (const QString &chiamata : chiamataDi)
        if (!chiamata.isEmpty() && !chiamate.contains(chiamata))
            chiamate << chiamata;
    for (int k = 0; k < n; ++k) {
        const QString &chiamata = chiamataDi[size_t(k)];
        const QString prova = QStringLiteral("1 = 1") + condizioni[k];
        if (chiamata.isEmpty()) {
            Gruppo &g = gruppo(campiDi[size_t(k)], true, -1, -1);
            g.condizioni.push_back(k);
            g.prove << prova;
            continue;
        }
        const int posto = int(campi.size() + chiamate.indexOf(chiamata));  // the calls' values follow the fields
        Gruppo &perValori = gruppo({posto}, false, posto, -1);
        perValori.condizioni.push_back(k);
        perValori.prove << riscritte[size_t(k)];
        Gruppo &perCampi = gruppo(campiDi[size_t(k)], true, -1, posto);
        perCampi.condizioni.push_back(k);
        perCampi.prove << prova;
    }
    // Should the cards be read without the calls, the groups on their fields take every card.
    std::vector<Gruppo> soloCampi;
    for (const Gruppo &g : gruppi)
        if (g.campi) {
            soloCampi.push_back(g);
            soloCampi.back().soloAltri = -1;
        }

    // Every structure card of the filter is read once, in the table's order: the database says of each
    // whether it had entered by the counting date (the very test of the levels' queries), and the cards
    // read are the filter's structure total. A level stored as a whole number is the level it names; a
    // level stored in another form is tested by the database, "livello = 3" to 7, on its card.
    const auto leggi = [&](const QStringList &chiamate, std::vector<Gruppo> &gruppi, qint64 &lette) {
        const int primo = 3;  // the first tested value
        QString elenco = QStringLiteral("id, (1 = 1") + limite_data() + QStringLiteral("), livello");
        QString livelli = QStringLiteral("select ");
        for (int l = 0; l < kLivelli; ++l)
            livelli += (l ? QStringLiteral(", ") : QString()) + QStringLiteral("(1 = 1 and livello = ") +
                       vb::Str(l + 3) + QStringLiteral(")");
        std::optional<db::Statement> livelloDi;  // the tests of the levels, made on one card
        const auto livello = [&](qint64 id) {
            if (!livelloDi)
                livelloDi.emplace(archivio, livelli + QStringLiteral(" from schedap where id = ?"));
            livelloDi->bind(1, id);
            int trovato = kLivelli;
            if (livelloDi->next())
                for (int l = 0; l < kLivelli && trovato == kLivelli; ++l)
                    if (livelloDi->integer(l) != 0)
                        trovato = l;
            livelloDi->reset();
            return trovato;
        };
        for (const QString &c : campi)
            elenco += QStringLiteral(", [") + c + QStringLiteral("]");
        // A call is worked out only on the cards the rows may count, entered by the counting date at a
        // level from 3 to 7 (every card "livello = 3" to 7 finds is one of them), as the rows' queries
        // work it out only on the cards they count.
        for (const QString &c : chiamate)
            elenco += QStringLiteral(", (select (") + c + QStringLiteral(") where 1 = 1") + limite_data() +
                      QStringLiteral(" and livello >= ") + vb::Str(3) + QStringLiteral(" and livello <= ") +
                      vb::Str(3 + kLivelli - 1) + QStringLiteral(")");
        db::Statement schede(archivio, QStringLiteral("select ") + elenco +
                                           QStringLiteral(" from schedap where tipo = 1") + condFiltro);
        std::string chiave;
        using Valore = db::Statement::Cell;
        // the card's id, its date test, its level, the tested values
        std::vector<Valore> riga(size_t(primo + campi.size() + chiamate.size()));
        const Valore *valori = riga.data() + primo;
        const auto numero = [](const Valore &v) {
            return v.storage != db::Statement::Storage::Text && v.storage != db::Statement::Storage::Blob;
        };
        constexpr qint64 kPiccoli = 4096;
        lette = 0;
        while (schede.next()) {
            ++lette;
            schede.cells(0, std::span(riga).first(primo));
            if (riga[1].integer == 0)
                continue;
            const qint64 id = riga[0].integer;
            int l = kLivelli;
            switch (riga[2].storage) {
            case db::Statement::Storage::Null:
                break;
            case db::Statement::Storage::Integer:
                if (const qint64 v = riga[2].integer; v >= 3 && v < 3 + kLivelli)
                    l = int(v - 3);
                break;
            default:
                l = livello(id);
            }
            if (l == kLivelli)
                continue;
            schede.cells(primo, std::span(riga).subspan(primo));
            for (Gruppo &g : gruppi) {
                if ((g.soloNumeri >= 0 && !numero(valori[g.soloNumeri])) ||
                    (g.soloAltri >= 0 && numero(valori[g.soloAltri])))
                    continue;
                qsizetype *piccolo = nullptr;
                if (g.posti.size() == 1) {
                    const Valore &v = valori[g.posti[0]];
                    if (v.storage == db::Statement::Storage::Integer && v.integer >= 0 && v.integer < kPiccoli) {
                        if (g.piccoli.empty())
                            g.piccoli.assign(kPiccoli, -1);
                        piccolo = &g.piccoli[size_t(v.integer)];
                    }
                }
                size_t posto;
                if (piccolo && *piccolo >= 0) {
                    posto = size_t(*piccolo);
                } else {
                    chiave.clear();
                    for (int c : g.posti) {
                        const Valore &v = valori[c];
                        chiave += char(v.storage);
                        if (v.storage == db::Statement::Storage::Integer) {
                            chiave.append(reinterpret_cast<const char *>(&v.integer), sizeof v.integer);
                        } else if (v.storage == db::Statement::Storage::Real) {
                            chiave.append(reinterpret_cast<const char *>(&v.real), sizeof v.real);
                        } else if (v.storage != db::Statement::Storage::Null) {
                            const qint64 lunghezza = v.utf8.size();
                            chiave.append(reinterpret_cast<const char *>(&lunghezza), sizeof lunghezza);
                            chiave.append(v.utf8.data(), size_t(v.utf8.size()));
                        }
                    }
                    bool nuovo = false;
                    posto = g.insiemi.posto(chiave, nuovo);
                    if (nuovo) {
                        g.conta.push_back({});
                        for (int c : g.posti) {
                            g.valori.push_back(valori[c]);
                            g.byte.emplace_back(valori[c].utf8.data(), size_t(valori[c].utf8.size()));
                        }
                    }
                    if (piccolo)
                        *piccolo = qsizetype(posto);
                }
                ++g.conta[posto][size_t(l)];
            }
        }
    };
    qint64 lette = 0;
    try {
        leggi(chiamate, gruppi, lette);
    } catch (const std::exception &) {
        // A call that fails on a card the rows do not count (a date it cannot read on a card of a
        // level in no row) fails the read: the cards are read again through their fields alone.
        if (chiamate.isEmpty())
            throw;
        gruppi = std::move(soloCampi);
        leggi({}, gruppi, lette);
    }

    // Each test made once for each set of values met, by the database, on the set's values held as the
    // card's fields hold them (or as the call gave them).
    std::vector<std::array<qint64, kLivelli>> conti(size_t(n), std::array<qint64, kLivelli>{});
    for (Gruppo &g : gruppi) {
        if (g.conta.empty())
            continue;
        for (size_t k = 0; k < g.valori.size(); ++k)
            g.valori[k].utf8 = QByteArrayView(g.byte[k].data(), qsizetype(g.byte[k].size()));
        const std::vector<qint64> veri =
            db::Statement::testOnValues(archivio, g.campi ? QStringLiteral("schedap") : QString(), g.nomi,
                                        g.conta.size(), g.valori, g.prove);
        const size_t quante = g.condizioni.size();
        for (size_t v = 0; v < g.conta.size(); ++v)
            for (size_t j = 0; j < quante; ++j)
                if (const qint64 vero = veri[v * quante + j]; vero != 0)
                    for (int l = 0; l < kLivelli; ++l)
                        conti[size_t(g.condizioni[j])][size_t(l)] += vero * g.conta[v][size_t(l)];
    }
    for (auto &riga : conti)
        for (qint64 &c : riga)
            c = std::abs(c);
    if (strutture)
        *strutture = lette;
    return conti;
}

QString percentuale(double conta, double totale)
{
    double p = 0;
    if (totale != 0)
        p = conta * 100 / totale;
    p = std::floor(p * 100 + 0.5) / 100;
    return vb::Str(p) + QStringLiteral("%");
}

namespace {

// Counts every category row, and gives the filter's structure total; the bar stands at its start while
// the cards are counted and at its end once they are, when there are any.
std::vector<Riga> conta(Lista &lista, db::Database &archivio, qint64 &totale)
{
    std::vector<Riga> righe;
    QStringList condizioni;
    lista.vAI->setMinimum(0);
    lista.vAI->setMaximum(NumCategorie);
    lista.vAI->setValue(0);
    for (int i = 1; i <= NumCategorie; ++i) {
        Riga r;
        const QString &etichetta = Categorie[i][1];
        if (etichetta.startsWith(u'*')) {
            r.testa = true;
            r.testo = etichetta.mid(1, 100);
        } else {
            r.testo = etichetta;
            r.filtro = QStringLiteral("where tipo = 1") + CondFiltro + Categorie[i][2];
            condizioni << Categorie[i][2];
        }
        righe.push_back(std::move(r));
    }
    const std::vector<std::array<qint64, kLivelli>> conti = conteggi(archivio, CondFiltro, condizioni, &totale);
    size_t k = 0;
    for (Riga &r : righe) {
        if (r.testa)
            continue;
        for (int l = 0; l < kLivelli; ++l) {
            r.conta[l] = conti[k][size_t(l)];
            r.totale += r.conta[l];
        }
        ++k;
    }
    if (totale != 0)
        lista.vAI->setValue(NumCategorie);
    return righe;
}

// The percentages: each level as a share of its section's counted rows, the total as a share of the
// filter's structure cards.
void percentuali(std::vector<Riga> &righe, qint64 totaleStruttura)
{
    double somme[kSezioni + 2][kLivelli] = {};
    auto sezioni = [&](auto &&fai) {
        int sezione = 1;
        for (Riga &r : righe) {
            if (r.testa)
                sezione = std::min(sezione + 1, kSezioni + 1);
            else
                fai(r, sezione);
        }
    };
    sezioni([&](Riga &r, int s) {
        for (int l = 0; l < kLivelli; ++l)
            somme[s][l] += double(r.conta[l]);
    });
    sezioni([&](Riga &r, int s) {
        for (int l = 0; l < kLivelli; ++l)
            r.perc[l] = percentuale(double(r.conta[l]), somme[s][l]);
        r.perc[kLivelli] = percentuale(double(r.totale), double(totaleStruttura));
    });
}

void scrivi(const std::vector<Riga> &righe, const QString &percorso)
{
    // The census's new file, swapped in over tempz.mdb once whole: it is filled as a new file is, with no
    // journal on the disk and no flush but the swap's.
    db::Database d = db::openNewFile(percorso);
    const db::ClosedOnExit chiusura(d);
    db::WriteTransaction scrittura(d);
    db::Recordset rs = d.openRecordset(QStringLiteral("select * from dati"));
    static const char *livelli[] = {"l3", "l4", "l5", "l6", "l7"};
    static const char *quote[] = {"xl3", "xl4", "xl5", "xl6", "xl7", "xto"};
    for (const Riga &r : righe) {
        rs.addNew();
        rs.setValue(QStringLiteral("testo"), r.testo);
        if (r.testa) {
            rs.setValue(QStringLiteral("tipo"), 2);
        } else {
            for (int l = 0; l < kLivelli; ++l)
                rs.setValue(QString::fromLatin1(livelli[l]), QString::number(r.conta[l]));
            rs.setValue(QStringLiteral("to"), QString::number(r.totale));
            for (int l = 0; l <= kLivelli; ++l)
                rs.setValue(QString::fromLatin1(quote[l]), r.perc[l]);
            rs.setValue(QStringLiteral("tipo"), 1);
            rs.setValue(QStringLiteral("filtro"), r.filtro);
        }
        rs.update();
    }
    rs.close();
    scrittura.commit();
    d.close();
}

void nonCiSonoDati(Lista &lista)
{
    vb::MsgBox(lista.msTesto[3].text(), vb::vbOKOnly, lista.msTesto[0].text());
}

}  // namespace

void esegui(Lista &lista)
{
    // The counting date, then the category rows carrying it.
    try {
        ChedataX &dialogo = ChedataX::instance();
        dialogo.sidtEdit1->setText(vb::FormatDMY(DataConteggio));
        dialogo.Show(vb::vbModal);
        lista.carica_ZZ();
    } catch (const std::exception &e) {
        vb::ShowError(e);
        return;
    }

    const QString percorso = Temporanei::percorso_tempz();
    try {
        Temporanei::richiedi_cartella(percorso);
        if (vb::FileExists(percorso))
            vb::Kill(percorso);
    } catch (const VbError &e) {
        // The census view holds the file: it comes forward with its census.
        if (Vdati *vista = Vdati::existing(); vista && e.number() == vb::ErrPermissionDenied) {
            vista->Show();
            vista->raise();
            vista->activateWindow();
        } else {
            vb::ShowError(e);
        }
        return;
    }
    lista.TAscheda->setChecked(false);

    try {
        db::Database archivio = db::openDatabase(lista.Data1->databaseName(), true);
        const db::ClosedOnExit chiusura(archivio);
        vb::HourGlass attesa(&lista);
        qint64 totale = 0;
        std::vector<Riga> righe = conta(lista, archivio, totale);
        if (totale == 0) {
            nonCiSonoDati(lista);
            return;
        }
        // The census is built beside tempz.mdb and swapped in whole: a census that fails or is killed
        // never leaves a half-made one to be shown as if it were whole. Noted like every replacement, so
        // that what a kill leaves goes at the next start.
        vb::SwapFile nuovo(percorso, vb::SwapFile::Noted);
        Temporanei::crea_tempz(nuovo.workPath());
        nuovo.takeTargetMode();
        percentuali(righe, totale);
        scrivi(righe, nuovo.workPath());
        nuovo.commit();
    } catch (const std::exception &e) {
        vb::ShowError(e);
        return;
    }

    Vdati::unload();
    Vdati::instance().Show();
}

}  // namespace Censimento
