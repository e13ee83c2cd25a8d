#include "list/Doppioni.h"

#include <algorithm>
#include <cstring>

#include "platform/db/sql.h"
#include "platform/runtime/vb.h"

namespace Doppioni {

namespace {

// One value of a card as the search compares it: Null, or its text in UTF-8.
struct Valore {
    bool nullo = true;
    QByteArray testo;
};

// Two texts agree when they are equal without regard to case (LCase, letter by letter, which keeps
// the length of a text in UTF-8 too).
bool concordano(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    const char *x = a.data(), *y = b.data();
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto cx = static_cast<unsigned char>(x[i]), cy = static_cast<unsigned char>(y[i]);
        if (cx == cy)
            continue;
        if (cx >= 0x80 || cy >= 0x80)  // letters beyond ASCII: compared as texts
            return vb::LCase(QString::fromUtf8(a)) == vb::LCase(QString::fromUtf8(b));
        const auto minuscola = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int(c); };
        if (minuscola(cx) != minuscola(cy))
            return false;
    }
    return true;
}

// Two values agree when neither is Null and their texts agree.
bool concordano(const Valore &a, const Valore &b)
{
    return !a.nullo && !b.nullo && concordano(QByteArrayView(a.testo), QByteArrayView(b.testo));
}

// Ids by groups of this many in one statement when the marks are written.
constexpr int kGruppo = 256;

// `comando` (an UPDATE ending in "where id IN (") for these cards, by groups of ids, in key order so
// that each page of the table is written once.
void perGruppi(db::Database archivio, const QString &comando, std::vector<qint64> &ids)
{
    std::sort(ids.begin(), ids.end());
    QString sqlGruppo = comando + QStringLiteral("?1");
    for (int k = 2; k <= kGruppo; ++k)
        sqlGruppo += QStringLiteral(",?") + QString::number(k);
    size_t fatte = 0;
    if (ids.size() >= size_t(kGruppo)) {
        db::Statement gruppo(archivio, sqlGruppo + QLatin1Char(')'));
        for (; fatte + kGruppo <= ids.size(); fatte += kGruppo) {
            for (int k = 0; k < kGruppo; ++k)
                gruppo.bind(k + 1, ids[fatte + size_t(k)]);
            gruppo.execute();
        }
    }
    if (fatte < ids.size()) {
        db::Statement una(archivio, comando + QStringLiteral("?1)"));
        for (; fatte < ids.size(); ++fatte) {
            una.bind(1, ids[fatte]);
            una.execute();
        }
    }
}

// The columns of a card as the search reads them: the id, whether the card is marked -1, whether it is
// marked at all, then the chosen fields.
constexpr int kPrimoCampo = 3;

// FNV-1a over 32-bit words, then mixed (for the slots of the table).
constexpr quint64 kSemeImpronta = 0xcbf29ce484222325ULL;
inline quint64 aggiungi(quint64 h, quint64 parola)
{
    return (h ^ parola) * 0x100000001b3ULL;
}
// Copies the bytes into the buffer, which keeps its memory from card to card.
void copia(QByteArray &a, QByteArrayView v)
{
    a.resize(v.size());
    if (!v.isEmpty())
        std::memcpy(a.data(), v.data(), size_t(v.size()));
}

inline quint64 mescola(quint64 h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

}  // namespace

QString scelta(const QStringList &campi)
{
    QString testo = QStringLiteral("select id, (doppio = -1), (doppio <> 0)");
    for (const QString &c : campi)
        testo += QStringLiteral(", ") + c;
    return testo + QStringLiteral(" from SCHEDAP");
}

void scriviMarche(db::Database archivio, Marche &marche, bool finita)
{
    const QString segna = QStringLiteral("UPDATE schedap SET doppio=-1 where id IN (");
    if (finita) {
        perGruppi(archivio, segna, marche.daSegnare);
        perGruppi(archivio, QStringLiteral("UPDATE schedap SET doppio=0 where id IN ("), marche.daTogliere);
        return;
    }
    archivio.execute(QStringLiteral("UPDATE schedap SET doppio=0 where doppio <> 0"));
    perGruppi(archivio, segna, marche.trovate);
}


// The cards read in the order of the table, each put with the cards read before it that the order of
// the chosen fields holds equal (letter case aside, field by field: the same weights of the text order,
// the same whole number). When every such group is also a group of cards that agree with each other
// (concordano), the cards' order in the chosen fields sets each group apart, so that a card agrees with
// a neighbour in that order exactly when its group holds another card: the marks are those of the
// comparison in that order, without sorting. A group whose cards the order holds equal without their
// agreeing (a letter that only Unicode lowers, such as a Greek or Polish capital), a field holding
// numbers with a fraction, both numbers and texts, or bytes that are not UTF-8: the marks would then
// depend on how the sort lays out equal cards, and the search answers DaOrdinare (nothing written).
// Each card read past the first counts as one comparison for the bar; a stopped search keeps the
// cards found so far.
Esito raggruppa(db::Statement &schede, int nCampi, int previste, Marche &marche, const Avanzamento &avanzamento)
{
    using Storage = db::Statement::Storage;

    // The first card of each group, with its values (in `valori`: per field the storage, the whole
    // number, the length and the bytes of the text).
    struct Gruppo {
        quint64 impronta;
        qint64 id;
        size_t valori;
        quint32 schede;
        bool segnata, marcata;
    };
    std::vector<Gruppo> gruppi;
    std::string valori;
    // The table of the groups: 0 empty, else the upper half of the group's mixed fingerprint and its
    // index + 1 (so that a look-up reads a group only when the halves match).
    std::vector<quint64> posti;
    size_t maschera = 0;
    const auto posto = [](quint64 mescolata, size_t g) { return (mescolata & 0xFFFFFFFF00000000ULL) | quint64(g + 1); };
    const auto apri = [&](size_t n) {
        size_t dim = 64;
        while (dim < 2 * n)
            dim *= 2;
        posti.assign(dim, 0);
        maschera = dim - 1;
        for (size_t g = 0; g < gruppi.size(); ++g) {
            const quint64 m = mescola(gruppi[g].impronta);
            size_t i = size_t(m) & maschera;
            while (posti[i])
                i = (i + 1) & maschera;
            posti[i] = posto(m, g);
        }
    };
    apri(size_t(std::max(previste, 1)));
    gruppi.reserve(size_t(std::max(previste, 1)));

    // A card read and not yet put in its group: the look-up of its group waits for the next card to be
    // read, so that the slot of the table it reads is already in the processor's cache by then.
    struct Letta {
        qint64 id = 0;
        bool segnata = false, marcata = false, nulla = false;
        quint64 impronta = 0, mescolata = 0;
        std::vector<Storage> tipi;
        std::vector<qint64> numeri;
        std::vector<QByteArray> testi;
    };
    Letta attesa, letta;
    for (Letta *l : {&attesa, &letta}) {
        l->tipi.resize(size_t(nCampi));
        l->numeri.resize(size_t(nCampi));
        l->testi.resize(size_t(nCampi));
    }
    std::vector<int> visti(size_t(nCampi), 0);  // per field: 1 texts seen, 2 numbers seen
    std::vector<uint32_t> pesi;

    // The values of a group's first card, field by field.
    struct Letto {
        Storage tipo;
        qint64 numero;
        QByteArrayView testo;
    };
    const auto campoDelGruppo = [&](size_t &at) {
        Letto l;
        l.tipo = Storage(static_cast<unsigned char>(valori[at++]));
        l.numero = 0;
        if (l.tipo == Storage::Integer) {
            std::memcpy(&l.numero, valori.data() + at, sizeof l.numero);
            at += sizeof l.numero;
        }
        qint32 n;
        std::memcpy(&n, valori.data() + at, sizeof n);
        at += sizeof n;
        l.testo = QByteArrayView(valori.data() + at, n);
        at += size_t(n);
        return l;
    };

    // Reads the current card: false when the search must read in the fields' order instead.
    const auto leggi = [&](Letta &c) {
        c.id = schede.integer(0);
        c.segnata = schede.integer(1) == -1;
        c.marcata = schede.integer(2) == -1;
        quint64 h = kSemeImpronta;
        c.nulla = false;
        for (int k = 0; k < nCampi && !c.nulla; ++k) {
            const int col = k + kPrimoCampo;
            const Storage t = schede.storage(col);
            c.tipi[size_t(k)] = t;
            switch (t) {
            case Storage::Null:
                c.nulla = true;
                continue;
            case Storage::Text: {
                visti[size_t(k)] |= 1;
                const QByteArrayView v = schede.utf8(col);
                copia(c.testi[size_t(k)], v);
                pesi.clear();
                if (!db::appendTextWeights(v, pesi))
                    return false;
                h = aggiungi(h, 1 + (quint64(pesi.size()) << 8));
                for (uint32_t w : pesi)
                    h = aggiungi(h, w);
                break;
            }
            case Storage::Integer:
                visti[size_t(k)] |= 2;
                c.numeri[size_t(k)] = schede.integer(col);
                copia(c.testi[size_t(k)], schede.utf8(col));
                h = aggiungi(h, 2);
                h = aggiungi(h, quint64(c.numeri[size_t(k)]));
                break;
            default:  // a number with a fraction, bytes
                return false;
            }
            if (visti[size_t(k)] == 3)
                return false;
        }
        c.impronta = h;
        c.mescolata = mescola(h);
        if (!c.nulla)
            __builtin_prefetch(&posti[size_t(c.mescolata) & maschera]);
        return true;
    };

    // Puts a card read in its group: false when the search must read in the fields' order instead.
    const auto metti = [&](const Letta &c) {
        if (c.nulla) {  // agrees with no card
            if (c.marcata)
                marche.daTogliere.push_back(c.id);
            return true;
        }
        const quint64 h = c.impronta, m = c.mescolata;
        size_t i = size_t(m) & maschera;
        for (; posti[i]; i = (i + 1) & maschera) {
            if ((posti[i] ^ m) >> 32)
                continue;
            Gruppo &g = gruppi[size_t(posti[i] & 0xFFFFFFFFu) - 1];
            if (g.impronta != h)
                continue;
            size_t at = g.valori;
            bool uguali = true, concordi = true;
            for (int k = 0; k < nCampi; ++k) {
                const Letto l = campoDelGruppo(at);
                const QByteArrayView testo(c.testi[size_t(k)]);
                if (l.tipo != c.tipi[size_t(k)]
                    || (l.tipo == Storage::Integer ? l.numero != c.numeri[size_t(k)] : db::compareText(l.testo, testo) != 0))
                    uguali = false;
                else if (!concordano(l.testo, testo))
                    concordi = false;
            }
            if (!uguali)
                continue;  // another text of the same fingerprint
            if (!concordi)
                return false;
            if (++g.schede == 2) {
                marche.trovate.push_back(g.id);
                if (!g.segnata)
                    marche.daSegnare.push_back(g.id);
            }
            marche.trovate.push_back(c.id);
            if (!c.segnata)
                marche.daSegnare.push_back(c.id);
            return true;
        }
        // The first card of its group.
        Gruppo g{h, c.id, valori.size(), 1, c.segnata, c.marcata};
        for (int k = 0; k < nCampi; ++k) {
            const QByteArray &t = c.testi[size_t(k)];
            valori += char(c.tipi[size_t(k)]);
            if (c.tipi[size_t(k)] == Storage::Integer)
                valori.append(reinterpret_cast<const char *>(&c.numeri[size_t(k)]), sizeof(qint64));
            const qint32 n = qint32(t.size());
            valori.append(reinterpret_cast<const char *>(&n), sizeof n);
            valori.append(t.constData(), size_t(t.size()));
        }
        gruppi.push_back(g);
        posti[i] = posto(m, gruppi.size() - 1);
        if (2 * gruppi.size() > posti.size())
            apri(gruppi.size());
        return true;
    };

    if (!schede.next())
        return Esito::Interrotta;  // the cards went meanwhile
    if (!leggi(attesa))
        return Esito::DaOrdinare;
    int &passo = marche.confronti;
    while (!(avanzamento.interrotto && *avanzamento.interrotto)) {
        if (!schede.next()) {
            if (!metti(attesa))
                return Esito::DaOrdinare;
            for (const Gruppo &g : gruppi)
                if (g.schede == 1 && g.marcata)
                    marche.daTogliere.push_back(g.id);
            return Esito::Finita;
        }
        ++passo;
        if (!leggi(letta) || !metti(attesa))
            return Esito::DaOrdinare;
        std::swap(attesa, letta);
        if (avanzamento.passo && !avanzamento.passo(passo))
            return Esito::Interrotta;
    }
    // Stopped: the card read last is compared too.
    metti(attesa);
    return Esito::Interrotta;
}

// The scan in the order of the chosen fields: each card compared with the one before it; the cards that
// agree with a neighbour go into `marche`. True when it reached the last card, false when it stopped.
bool confronta(db::Statement &schede, int nCampi, Marche &marche, const Avanzamento &avanzamento)
{
    // The card before and the card read now: id, marks and values.
    struct Scheda {
        qint64 id = 0;
        bool segnata = false, marcata = false;
        std::vector<Valore> valori;
    };
    Scheda prima, dopo;
    prima.valori.resize(size_t(nCampi));
    dopo.valori.resize(size_t(nCampi));
    const auto leggi = [&](Scheda &scheda) {
        for (int k = 0; k < nCampi; ++k) {
            Valore &v = scheda.valori[size_t(k)];
            v.nullo = schede.isNull(k + kPrimoCampo);
            const QByteArrayView t = v.nullo ? QByteArrayView() : schede.utf8(k + kPrimoCampo);
            copia(v.testo, t);  // the buffer of the card before, reused
        }
        scheda.id = schede.value(0).toLongLong();
        scheda.segnata = schede.value(1).toLongLong() == -1;
        scheda.marcata = schede.value(2).toLongLong() == -1;
    };
    // A card whose neighbours have both been seen: found or not.
    const auto decisa = [&](const Scheda &scheda, bool trovata) {
        if (trovata && !scheda.segnata)
            marche.daSegnare.push_back(scheda.id);
        else if (!trovata && scheda.marcata)
            marche.daTogliere.push_back(scheda.id);
    };
    if (!schede.next())
        return false;  // the cards went meanwhile
    leggi(prima);
    bool primaTrovata = false;  // found with the card before it
    int &passo = marche.confronti;
    while (!(avanzamento.interrotto && *avanzamento.interrotto)) {
        if (!schede.next()) {
            decisa(prima, primaTrovata);
            return true;
        }
        ++passo;
        leggi(dopo);
        bool uguali = true;
        for (int k = 0; k < nCampi && uguali; ++k)
            uguali = concordano(prima.valori[size_t(k)], dopo.valori[size_t(k)]);
        if (uguali) {
            if (!primaTrovata)
                marche.trovate.push_back(prima.id);
            marche.trovate.push_back(dopo.id);
        }
        decisa(prima, primaTrovata || uguali);
        primaTrovata = uguali;
        std::swap(prima, dopo);
        if (avanzamento.passo && !avanzamento.passo(passo))
            return false;
    }
    return false;
}

}  // namespace Doppioni
