// The structure census: the run of the list's census button over the category rows (`Lista::carica_ZZ`).
#include "stats/Censimento.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/files.h"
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

std::vector<std::array<qint64, 5>> conteggi(db::Database &archivio, const QString &condFiltro,
                                            const QStringList &condizioni, qint64 *strutture)
{
    // Each row's test ("1 = 1 and <condizione>", the very test the row's query makes of a card) reads a
    // few fields of the card, its sex or its entry date, and gives the same for every card holding the
    // same values in them, stored alike. The structure cards of the filter are read once, and each
    // card of levels 3 to 7 entered by the counting date is counted under the values it holds in the
    // fields of each test; then each test is made once for every set of values met, on a card holding
    // them, and its truth (-1, 0 or Null) weighs their count. The counts are those of the rows' queries,
    // whatever the cards hold, and the database works out each test once for a value instead of once
    // for a card (14 month tests of every card, for a few thousand dates).
    // A card holding a real or bytes in a tested field is tested on its own. Both reads see the archive
    // as it stands at their start.
    const db::ReadTransaction lettura(archivio);
    const int n = int(condizioni.size());
    QStringList campi;  // every field a test reads
    struct Gruppo {
        std::vector<int> campi;       // the fields of its tests (positions in campi)
        std::vector<int> condizioni;  // its tests
        std::unordered_map<std::string, int> valori;  // a set of values met -> its place
        std::vector<qint64> scheda;   // the card met first with each set
        std::vector<std::array<qint64, kLivelli>> conta;
        int ultimo = -1;  // the place of the last card's values
        std::string ultimaChiave;
    };
    std::vector<Gruppo> gruppi;
    for (int k = 0; k < n; ++k) {
        std::vector<int> suoi;
        for (const QString &letto : archivio.fieldsRead(QStringLiteral("select (1 = 1") + condizioni[k] +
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
        auto g = std::find_if(gruppi.begin(), gruppi.end(), [&](const Gruppo &x) { return x.campi == suoi; });
        if (g == gruppi.end()) {
            gruppi.push_back(Gruppo{suoi, {}, {}, {}, {}, -1, {}});
            g = gruppi.end() - 1;
        }
        g->condizioni.push_back(k);
    }

    // Every structure card of the filter is read once, in the table's order: the database says of each
    // whether it had entered by the counting date (the very test of the levels' queries), and the cards
    // read are the filter's structure total. A level stored as a whole number is the level it names; a
    // level stored in another form is tested by the database, "livello = 3" to 7, on its card.
    const int primo = 3;  // the first tested field
    QString elenco = QStringLiteral("id, (1 = 1") + limite_data() + QStringLiteral("), livello");
    QString livelli = QStringLiteral("select ");
    for (int l = 0; l < kLivelli; ++l)
        livelli += (l ? QStringLiteral(", ") : QString()) + QStringLiteral("(1 = 1 and livello = ") + vb::Str(l + 3) +
                   QStringLiteral(")");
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
    db::Statement schede(archivio, QStringLiteral("select ") + elenco + QStringLiteral(" from schedap where tipo = 1") +
                                       condFiltro);
    std::string chiave;
    qint64 lette = 0;
    while (schede.next()) {
        ++lette;
        if (schede.integer(1) == 0)
            continue;
        int l = kLivelli;
        switch (schede.storage(2)) {
        case db::Statement::Storage::Null:
            break;
        case db::Statement::Storage::Integer:
            if (const qint64 v = schede.integer(2); v >= 3 && v < 3 + kLivelli)
                l = int(v - 3);
            break;
        default:
            l = livello(schede.integer(0));
        }
        if (l == kLivelli)
            continue;
        for (Gruppo &g : gruppi) {
            chiave.clear();
            for (int c : g.campi) {
                const int colonna = c + primo;
                const db::Statement::Storage tipo = schede.storage(colonna);
                chiave += char(tipo);
                if (tipo == db::Statement::Storage::Integer) {
                    const qint64 v = schede.integer(colonna);
                    chiave.append(reinterpret_cast<const char *>(&v), sizeof v);
                } else if (tipo == db::Statement::Storage::Text) {
                    const QByteArrayView t = schede.utf8(colonna);
                    const qint64 lunghezza = t.size();
                    chiave.append(reinterpret_cast<const char *>(&lunghezza), sizeof lunghezza);
                    chiave.append(t.data(), size_t(t.size()));
                } else if (tipo != db::Statement::Storage::Null) {
                    // A real or bytes: the card stands for itself, as any value the field's type
                    // cannot read (a real beyond a whole-number field's range) would have to.
                    const qint64 id = schede.integer(0);
                    chiave.append(reinterpret_cast<const char *>(&id), sizeof id);
                }
            }
            if (g.ultimo < 0 || chiave != g.ultimaChiave) {
                auto [dove, nuovo] = g.valori.try_emplace(chiave, int(g.scheda.size()));
                if (nuovo) {
                    g.scheda.push_back(schede.integer(0));
                    g.conta.push_back({});
                }
                g.ultimo = dove->second;
                g.ultimaChiave = chiave;
            }
            ++g.conta[size_t(g.ultimo)][size_t(l)];
        }
    }

    std::vector<std::array<qint64, kLivelli>> conti(size_t(n), std::array<qint64, kLivelli>{});
    for (const Gruppo &g : gruppi) {
        if (g.scheda.empty())
            continue;
        QStringList prove;
        for (int k : g.condizioni)
            prove << QStringLiteral("(1 = 1") + condizioni[k] + QStringLiteral(")");
        // The cards of the values met, a few hundred to a run of one statement (the last run filled up
        // with its first card again).
        constexpr size_t kPerVolta = 500;
        const size_t perVolta = std::min(kPerVolta, g.scheda.size());
        QString segnaposti;
        for (size_t i = 0; i < perVolta; ++i)
            segnaposti += i ? QStringLiteral(", ?") : QStringLiteral("?");
        db::Statement prova(archivio, QStringLiteral("select id, ") + prove.join(QStringLiteral(", ")) +
                                          QStringLiteral(" from schedap where id in (") + segnaposti + QStringLiteral(")"));
        std::unordered_map<qint64, size_t> posto;
        for (size_t da = 0; da < g.scheda.size(); da += perVolta) {
            const size_t a = std::min(g.scheda.size(), da + perVolta);
            posto.clear();
            for (size_t i = 0; i < perVolta; ++i) {
                const size_t v = da + i < a ? da + i : da;
                prova.bind(int(i) + 1, g.scheda[v]);
                posto.emplace(g.scheda[v], v);
            }
            while (prova.next()) {
                const auto v = posto.find(prova.integer(0));
                if (v == posto.end())
                    continue;
                for (size_t j = 0; j < g.condizioni.size(); ++j) {
                    const qint64 vero = prova.integer(int(j) + 1);
                    if (vero != 0)
                        for (int l = 0; l < kLivelli; ++l)
                            conti[size_t(g.condizioni[j])][size_t(l)] += vero * g.conta[v->second][size_t(l)];
                }
            }
        }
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
    // tempz.mdb is made anew for every census, and a census that fails removes it: it is filled as a
    // new file is, with no journal on the disk and no flush.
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

    bool creato = false;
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
        Temporanei::crea_tempz(percorso);
        creato = true;
        percentuali(righe, totale);
        scrivi(righe, percorso);
    } catch (const std::exception &e) {
        // No half-made census stays behind to be shown as if it were whole.
        if (creato)
            tryStep([&] { vb::Kill(percorso); });
        vb::ShowError(e);
        return;
    }

    Vdati::unload();
    Vdati::instance().Show();
}

}  // namespace Censimento
