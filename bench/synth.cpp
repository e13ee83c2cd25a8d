// Synthetic archives: the model copied and filled with cards that look like a real organisation's.
// The cards are written straight through the SQLite connection in one transaction with one prepared
// statement (values in the stored forms: ISO date texts, Booleans -1/0); the few register rows go
// through the layer's own recordsets.

#include "bench/synth.h"
#include "platform/db/native.h"

#include "platform/db/db.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "platform/runtime/vb.h"

#include <QDate>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {
namespace {

// ---- randomness ----------------------------------------------------------------------------------

class Rng
{
public:
    // The seed is mixed by a multiply and add before use; each seed then gives one fixed sequence,
    // so the same seed writes the same cards.
    explicit Rng(uint64_t seed) : m_s(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
    uint64_t next()  // splitmix64
    {
        // Each call advances the state by a fixed step and mixes it with shifts and multiplies;
        // the state alone decides the output.
        uint64_t z = (m_s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The top 31 bits are reduced modulo n, so n must be positive: below(6) gives 0 to 5.
    int below(int n) { return int((next() >> 33) % uint64_t(n)); }   // 0..n-1
    // Both ends are included: range(1, 240) gives 1 to 240.
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }    // lo..hi
    // The 53 high bits scaled by 2 to the minus 53 give a double from 0 up to, never reaching, 1.
    double unit() { return double(next() >> 11) * 0x1.0p-53; }       // [0, 1)
    // chance(0.3) holds for about three draws in ten; chance(0) never holds and chance(1) always
    // does.
    bool chance(double p) { return unit() < p; }

private:
    uint64_t m_s;
};

// Picks an index by weight.
class Weighted
{
public:
    // Keeps running totals: weights {3, 1} become {3, 4}; the weights must be non-empty and sum
    // above zero, or pick has no range to draw from.
    explicit Weighted(const std::vector<int> &weights)
    {
        int sum = 0;
        for (int w : weights)
            m_cum.push_back(sum += w);
    }
    int pick(Rng &r) const
    {
        const int x = r.below(m_cum.back());
        // The first total above the draw is the index: with {3, 4}, draws 0 to 2 give 0 and draw 3
        // gives 1, three times as often for index 0.
        return int(std::upper_bound(m_cum.begin(), m_cum.end(), x) - m_cum.begin());
    }

private:
    std::vector<int> m_cum;
};

// ---- words in the three ways people type them ------------------------------------------------------

// 0: as written ("Rossi"), 1: capitals ("ROSSI"), 2: small letters ("rossi"), in UTF-8.
struct Word {
    std::array<std::string, 3> forms;
    std::string ascii;  // small letters without blanks, apostrophes or accents (for e-mail addresses)
};

Word makeWord(const QString &text)
{
    Word w;
    w.forms[0] = text.toStdString();
    w.forms[1] = vb::UCase(text).toStdString();
    w.forms[2] = vb::LCase(text).toStdString();
    // Decomposition splits accented letters into a base letter and a mark; only ASCII letters are
    // kept, lower-cased, so "D'Angelo" gives "dangelo" and "Niccolò" gives "niccolo".
    for (QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.isLetter() && c.unicode() < 0x80)
            w.ascii += char(c.toLower().unicode());
    }
    return w;
}

std::vector<Word> makeWords(std::initializer_list<const char *> list)
{
    std::vector<Word> out;
    for (const char *s : list)
        out.push_back(makeWord(QString::fromUtf8(s)));
    return out;
}

int caseForm(Rng &r)
{
    const int x = r.below(100);
    // Draws 0 to 67 keep the written form, 68 to 93 give capitals, 94 to 99 small letters: 68, 26
    // and 6 in a hundred.
    return x < 68 ? 0 : (x < 94 ? 1 : 2);
}

// The common surnames, and many more made of a common stem and ending, so that the list has a few
// thousand distinct surnames with the usual heavy ones on top.
std::vector<Word> surnames(std::vector<int> &weights)
{
    std::vector<Word> out = makeWords({
        "Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "Romano", "Colombo", "Ricci", "Marino",
        "Greco", "Bruno", "Gallo", "Conti", "De Luca", "Mancini", "Costa", "Giordano", "Rizzo",
        "Lombardi", "Moretti", "Barbieri", "Fontana", "Santoro", "Mariani", "Rinaldi", "Caruso",
        "Ferrara", "Galli", "Martini", "Leone", "Longo", "Gentile", "Martinelli", "Vitale", "Lombardo",
        "Serra", "Coppola", "De Santis", "D'Angelo", "Marchetti", "Parisi", "Villa", "Conte", "Ferraro",
        "Ferri", "Fabbri", "Bianco", "Marini", "Grasso", "Valentini", "Messina", "Sala", "De Angelis",
        "Gatti", "Pellegrini", "Palumbo", "Sanna", "Farina", "Rizzi", "Monti", "Cattaneo", "Morelli",
        "Amato", "Silvestri", "Mazza", "Testa", "Grassi", "Pellegrino", "Carbone", "Giuliani",
        "Benedetti", "Barone", "Rossetti", "Caputo", "Montanari", "Guerra", "Palmieri", "Bernardi",
        "Martino", "Fiore", "De Rosa", "Ferretti", "Bellini", "Basile", "Riva", "Donati", "Piras",
        "Vitali", "Battaglia", "Sartori", "Neri", "Costantini", "Milani", "Pagano", "Ruggiero",
        "Sorrentino", "D'Amico", "Orlando", "Damico", "Negri", "Rossini", "Rosati", "Rosso",
        "Niccolò", "Cantù", "Fabbrì", "Dell'Olio", "La Rosa", "Lo Russo", "Di Pietro", "Zanetti",
    });
    // Each common surname weighs 12 against 1 for each made one.
    weights.assign(out.size(), 12);
    const char *stems[] = {"Alb", "Bald", "Bell", "Bert", "Bon", "Bors", "Brun", "Cald", "Cap", "Carl",
                           "Cas", "Cerv", "Ciamp", "Corr", "Crist", "Dal", "Fab", "Fals", "Fer", "Fior",
                           "Franc", "Gald", "Gasp", "Giann", "Grim", "Lan", "Lor", "Mal", "Manc", "Marc",
                           "Mart", "Mazz", "Mel", "Mont", "Mor", "Nard", "Orl", "Pac", "Pag", "Pal",
                           "Pasc", "Pell", "Pic", "Pir", "Pol", "Rag", "Ross", "Rug", "Sal", "Sant",
                           "Sard", "Scar", "Serr", "Spin", "Tard", "Tom", "Tors", "Val", "Vent", "Zan"};
    const char *endings[] = {"i", "o", "ini", "etti", "elli", "ato", "ano", "esi", "one", "ucci",
                             "azzi", "otti", "ieri", "ari", "occhi", "uzzi", "ella", "edda", "ante", "ignani"};
    // Every stem meets every ending; some results, such as "Ross" with "i" or "Mart" with "ini",
    // equal a common surname, which then appears twice and can be drawn through both entries.
    for (const char *s : stems)
        for (const char *e : endings) {
            out.push_back(makeWord(QString::fromUtf8(s) + QString::fromUtf8(e)));
            weights.push_back(1);
        }
    return out;
}

// ---- places and councils ---------------------------------------------------------------------------

struct City {
    // weight sets both how often cards fall in the city and how many council codes it gets.
    Word name;
    int weight;
    const char *phone;  // area code
    const char *cap;    // first digits of the postal code
};

std::vector<City> cities()
{
    struct Row {
        const char *name;
        int weight;
        const char *phone;
        const char *cap;
    };
    // Weights are relative: a city of weight 140 is drawn seventy times as often as one of weight
    // 2.
    static const Row rows[] = {
        {"Roma", 140, "06", "001"}, {"Milano", 100, "02", "201"}, {"Napoli", 80, "081", "801"},
        {"Torino", 60, "011", "101"}, {"Palermo", 50, "091", "901"}, {"Genova", 40, "010", "161"},
        {"Bologna", 40, "051", "401"}, {"Firenze", 40, "055", "501"}, {"Bari", 30, "080", "701"},
        {"Catania", 30, "095", "951"}, {"Venezia", 22, "041", "301"}, {"Verona", 22, "045", "371"},
        {"Messina", 18, "090", "981"}, {"Padova", 18, "049", "351"}, {"Trieste", 16, "040", "341"},
        {"Brescia", 16, "030", "251"}, {"Taranto", 15, "099", "741"}, {"Prato", 14, "0574", "591"},
        {"Parma", 14, "0521", "431"}, {"Modena", 14, "059", "411"}, {"Reggio Calabria", 13, "0965", "891"},
        {"Reggio Emilia", 13, "0522", "421"}, {"Perugia", 13, "075", "061"}, {"Livorno", 12, "0586", "571"},
        {"Cagliari", 12, "070", "091"}, {"Foggia", 11, "0881", "711"}, {"Rimini", 11, "0541", "479"},
        {"Salerno", 10, "089", "841"}, {"Ferrara", 10, "0532", "441"}, {"Sassari", 10, "079", "071"},
        {"Latina", 9, "0773", "041"}, {"Monza", 9, "039", "209"}, {"Siracusa", 9, "0931", "961"},
        {"Pescara", 9, "085", "651"}, {"Bergamo", 9, "035", "241"}, {"Forlì", 8, "0543", "471"},
        {"Trento", 8, "0461", "381"}, {"Vicenza", 8, "0444", "361"}, {"Terni", 8, "0744", "051"},
        {"Cantù", 4, "031", "228"}, {"Milano Marittima", 3, "0544", "480"},
        {"San Donato Milanese", 4, "02", "200"}, {"Roma Nord", 2, "06", "001"},
    };
    std::vector<City> out;
    for (const Row &r : rows)
        out.push_back({makeWord(QString::fromUtf8(r.name)), r.weight, r.phone, r.cap});
    return out;
}

// Council codes: per city "zone-section-CITY" with zones 1..9 and sections A..H then 1, 2, ...
// ("1-A-MILANO", "3-12-ROMA"), as many as the city's weight says; then area codes ("NORD") and
// a few cities' own name as a code.
struct Councils {
    // byCity follows the city list's order, so the index from the city pick finds that city's
    // codes; count covers both kinds of code.
    std::vector<std::vector<std::string>> byCity;
    std::vector<std::string> areas;
    int count = 0;
};

Councils councils(const std::vector<City> &cs)
{
    Councils out;
    for (const City &c : cs) {
        std::vector<std::string> codes;
        // Five codes per unit of weight: weight 140 gives 700 codes, weight 2 gives 10.
        const int n = c.weight * 5;
        const std::string &upper = c.name.forms[1];
        for (int k = 0; k < n; ++k) {
            // Zones cycle 1 to 9 and the section moves on every nine codes; past A to H, section s
            // becomes the number s - 7: k = 0 gives "1-A-ROMA", k = 9 "1-B-ROMA", k = 72
            // "1-1-ROMA".
            const int zone = 1 + k % 9;
            const int s = k / 9;
            const std::string section = s < 8 ? std::string(1, char('A' + s)) : std::to_string(s - 7);
            codes.push_back(std::to_string(zone) + "-" + section + "-" + upper);
        }
        out.count += int(codes.size());
        out.byCity.push_back(std::move(codes));
    }
    // Some area codes equal a city's name in capitals, the case of a whole city coded as one.
    out.areas = {"NORD", "SUD", "CENTRO", "EST", "OVEST", "ISOLE", "ROMA", "MILANO", "NAPOLI", "ESTERO"};
    out.count += int(out.areas.size());
    return out;
}

// ---- the card row -----------------------------------------------------------------------------------

// The columns written, in the model's order after id; each is bound as text, whole number or Null.
const char *const kInsert =
    "INSERT INTO schedap (tipo, cognome, nome, sesso, datan, annon, indirizzo, ncivic, appartamento, "
    "paese, cap, citta, cittaA, quartiere, tel, fax, email, occupazioneE, occupazione, provenienza, "
    "settore, livello, orientatore, istanze, dataing, osservazioni, consiglio, doppio) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24, ?25, ?26, ?27, ?28)";

// A lasting empty text, bound where a column gets an empty string instead of Null.
const std::string kEmpty;

// The text must stay put until the statement has run (the caller's buffers and lists do).
void bindText(sqlite3_stmt *s, int i, const std::string &v)
{
    // An empty string binds empty text, not Null; only columns left unbound keep the Null from
    // sqlite3_clear_bindings.
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_STATIC);
}

void check(sqlite3 *h, int rc)
{
    // Takes SQLITE_OK, SQLITE_DONE and SQLITE_ROW as success and throws with the connection's last
    // message for any other code.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw VbError(QStringLiteral("genarchive: %1").arg(QString::fromUtf8(sqlite3_errmsg(h))));
}

std::string isoDate(const QDate &d)
{
    char buf[16];
    // Zero-padded fixed widths give the stored ISO form, month 3 day 5 ending in -03-05; the
    // buffer holds a four-digit year with room to spare.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    return buf;
}

std::string digits(Rng &r, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char('0' + r.below(10));
    return s;
}

// A planted duplicate takes these of an earlier card, typed in another way.
struct Person {
    // Indexes into the surname list and into the men's or women's list chosen by female, and the
    // index into Word::forms.
    int surname;
    int name;
    bool female;
    int form;
    std::string tel;
};

// Holds every list and the single random stream; cards and register rows all draw from rng, so the
// order of draws fixes the output for a seed.
struct Generator {
    Rng rng;
    // Members are built in declaration order: surnameWeights must precede surnameList, which fills
    // it, and surnamePick follows both; cityList likewise precedes cityPick and councilList, which
    // read it.
    std::vector<int> surnameWeights;
    std::vector<Word> surnameList = surnames(surnameWeights);
    Weighted surnamePick{surnameWeights};
    std::vector<Word> men = makeWords({"Mario", "Giuseppe", "Giovanni", "Antonio", "Luigi", "Francesco",
                                       "Angelo", "Vincenzo", "Pietro", "Salvatore", "Carlo", "Franco",
                                       "Domenico", "Bruno", "Paolo", "Michele", "Giorgio", "Aldo",
                                       "Sergio", "Luciano", "Stefano", "Marco", "Andrea", "Roberto",
                                       "Alessandro", "Matteo", "Lorenzo", "Davide", "Nicolò", "Mosè",
                                       "Gian Luca", "Pier Paolo"});
    std::vector<Word> women = makeWords({"Maria", "Anna", "Giuseppina", "Rosa", "Angela", "Giovanna",
                                         "Teresa", "Lucia", "Carmela", "Caterina", "Francesca",
                                         "Anna Maria", "Antonietta", "Carla", "Elena", "Rita", "Paola",
                                         "Laura", "Giulia", "Chiara", "Sara", "Martina", "Valentina",
                                         "Federica", "Silvia", "Alessandra", "Noemi", "Maria Grazia"});
    std::vector<City> cityList = cities();
    Weighted cityPick{[this] {
        std::vector<int> w;
        for (const City &c : cityList)
            w.push_back(c.weight);
        return w;
    }()};
    Councils councilList = councils(cityList);
    std::vector<Word> quarters = makeWords({"Centro", "Centro Storico", "Borgo", "Stazione", "San Paolo",
                                            "Porta Nuova", "Marina", "Prati", "Trastevere", "Vomero",
                                            "Navigli", "Lingotto", "Oltrarno"});
    std::vector<std::string> streets = {"Via Garibaldi", "Via Roma", "Via Mazzini", "Corso Cavour",
                                        "Via Dante", "Via Verdi", "Viale Marconi", "Via XX Settembre",
                                        "Piazza della Repubblica", "Corso Vittorio Emanuele II",
                                        "Via Gramsci", "Via Matteotti", "Via dei Mille", "Largo San Francesco",
                                        "Via Nazionale", "Viale Europa", "Via della Libertà"};
    std::vector<std::string> jobs = {"Impiegato", "Insegnante", "Studente", "Pensionato", "Operaio",
                                     "Medico", "Commerciante", "Libero professionista", "Casalinga",
                                     "Artigiano", "Infermiere", "Ingegnere", "Disoccupato"};
    std::vector<std::string> notes = {"Da ricontattare", "Trasferito da altra città",
                                      "Cambio indirizzo nel 2019", "Preferisce essere chiamato la sera",
                                      "Ha partecipato all'incontro di primavera\r\nDisponibile per il 2025",
                                      "Nota: \"socio fondatore\""};
    // Upper-case "SURNAME NAME" texts drawn once at construction, used for orientatore and for
    // register managers.
    std::vector<std::string> guides;
    // Only people with a telephone are kept, so a duplicate always carries one; once 65536 are
    // held, recentNext overwrites them in turn.
    std::vector<Person> recent;  // earlier cards a duplicate may copy (a ring)
    size_t recentNext = 0;

    explicit Generator(unsigned seed) : rng(seed)
    {
        // Even i draws a man's name, odd i a woman's.
        for (int i = 0; i < 40; ++i) {
            const Word &s = surnameList[size_t(surnamePick.pick(rng))];
            const std::vector<Word> &first = i % 2 ? women : men;
            const Word &n = first[size_t(rng.below(int(first.size())))];
            guides.push_back(s.forms[1] + " " + n.forms[1]);
        }
        recent.reserve(65536);
    }

    // Fills the statement with one card. Answers whether it was planted as a duplicate.
    bool card(sqlite3_stmt *s, std::array<std::string, 28> &v, double duplicateShare)
    {
        // who
        Person p;
        bool duplicate = false;
        // No duplicate is planted until more than 100 people are held, so the first cards are all
        // new people.
        if (recent.size() > 100 && rng.chance(duplicateShare)) {
            p = recent[size_t(rng.below(int(recent.size())))];
            // Adds 1 or 2 modulo 3, so the form always changes: form 0 becomes 1 or 2, form 2
            // becomes 0 or 1.
            p.form = (p.form + 1 + rng.below(2)) % 3;  // the same person typed another way
            duplicate = true;
        } else {
            p.female = rng.chance(0.48);
            p.surname = surnamePick.pick(rng);
            p.name = rng.below(int((p.female ? women : men).size()));
            p.form = caseForm(rng);
        }
        // The city is drawn for every card, duplicates included, so a duplicate keeps name and
        // telephone but may live elsewhere.
        const int cityIdx = cityPick.pick(rng);
        const City &city = cityList[size_t(cityIdx)];
        if (!duplicate) {
            // The area code is followed by 10 minus its length in digits, so every telephone has
            // ten characters: "06" gets 8 digits, "0574" gets 6; eight cards in a hundred have
            // none.
            p.tel = rng.chance(0.08) ? std::string() : std::string(city.phone) + digits(rng, 7 - int(std::strlen(city.phone)) + 3);
            if (!p.tel.empty()) {
                if (recent.size() < 65536)
                    recent.push_back(p);
                else
                    recent[recentNext++ % recent.size()] = p;
            }
        }
        const Word &surname = surnameList[size_t(p.surname)];
        const Word &name = (p.female ? women : men)[size_t(p.name)];

        // Clearing first leaves Null in every column this card skips, such as birth date,
        // telephone, fax, e-mail, entry date or note; a reset alone would keep the previous card's
        // bindings.
        sqlite3_clear_bindings(s);  // Null everywhere, then the values
        const int tipo = rng.chance(0.62) ? 1 : 2;
        sqlite3_bind_int(s, 1, tipo);
        bindText(s, 2, surname.forms[size_t(p.form)]);
        // A small-letter surname always gets a small-letter name; otherwise the name takes the
        // surname's form four times in five and the written form the rest.
        bindText(s, 3, name.forms[size_t(p.form == 2 ? 2 : (rng.chance(0.8) ? p.form : 0))]);
        v[3] = p.female ? "M" : "H";
        bindText(s, 4, v[3]);
        // The square root of a uniform draw leans toward 1, so the 0 to 79 added years lean high:
        // a draw of 0.25 adds 40.
        const int annon = 1930 + int(80 * std::sqrt(rng.unit()));  // more young than old
        // Five cards in a hundred lack a birth date; annon is bound either way.
        if (!rng.chance(0.05)) {
            v[4] = isoDate(QDate(annon, 1, 1).addDays(rng.below(365)));
            bindText(s, 5, v[4]);
        }
        sqlite3_bind_int(s, 6, annon);
        v[6] = streets[size_t(rng.below(int(streets.size())))];
        bindText(s, 7, v[6]);
        // House numbers run 1 to 240, one in ten with "/B"; seven apartments in ten are empty, the
        // rest "int. 1" to "int. 30" or "sc. A" to "sc. D".
        v[7] = std::to_string(rng.range(1, 240)) + (rng.chance(0.1) ? "/B" : "");
        bindText(s, 8, v[7]);
        v[8] = rng.chance(0.7) ? std::string() : (rng.chance(0.5) ? "int. " + std::to_string(rng.range(1, 30)) : "sc. " + std::string(1, char('A' + rng.below(4))));
        bindText(s, 9, v[8]);
        sqlite3_bind_int(s, 10, rng.chance(0.88) ? 89 : rng.range(1, 197));  // mostly Italia
        // The city's postal prefix plus two digits, five characters with a three-digit prefix.
        v[10] = std::string(city.cap) + digits(rng, 2);
        bindText(s, 11, v[10]);
        // citta takes any of the three typed forms, while cittaA is always capitals, one in ten
        // with a trailing blank.
        bindText(s, 12, city.name.forms[size_t(caseForm(rng))]);
        v[12] = city.name.forms[1] + (rng.chance(0.1) ? " " : "");
        bindText(s, 13, v[12]);
        // Six cards in ten get an empty quartiere text rather than Null.
        if (rng.chance(0.4))
            bindText(s, 14, quarters[size_t(rng.below(int(quarters.size())))].forms[0]);
        else
            bindText(s, 14, kEmpty);
        if (!p.tel.empty()) {
            v[14] = p.tel;
            bindText(s, 15, v[14]);
        }
        // One card in ten has a fax: the area code and six digits.
        if (rng.chance(0.1)) {
            v[15] = std::string(city.phone) + digits(rng, 6);
            bindText(s, 16, v[15]);
        }
        if (rng.chance(0.4)) {
            // Built from the ASCII forms, so blanks, apostrophes and accents never reach the
            // address; three in ten add a number from 1 to 99.
            v[16] = name.ascii + "." + surname.ascii + (rng.chance(0.3) ? std::to_string(rng.range(1, 99)) : "") + "@esempio.it";
            bindText(s, 17, v[16]);
        }
        bindText(s, 18, jobs[size_t(rng.below(int(jobs.size())))]);
        sqlite3_bind_int(s, 19, rng.range(1, 20));
        sqlite3_bind_int(s, 20, rng.range(1, 12));
        sqlite3_bind_int(s, 21, rng.range(1, 3));
        static const int levelWeight[] = {30, 24, 18, 12, 8, 5, 3};  // livello 1..7, fewer higher up
        // Subtracts each weight, which together sum to 100, until the draw falls inside one: 60
        // passes 30 and 24, leaving 6 below 18, so level 3.
        int lv = rng.below(100), level = 1;
        while (lv >= levelWeight[level - 1] && level < 7) {
            lv -= levelWeight[level - 1];
            ++level;
        }
        sqlite3_bind_int(s, 22, level);
        // Three cards in ten get an empty orientatore text instead of a guide.
        bindText(s, 23, rng.chance(0.3) ? kEmpty : guides[size_t(rng.below(int(guides.size())))]);
        sqlite3_bind_int(s, 24, rng.range(0, 3));
        // The entry day is the day span times the square root of a uniform draw, so later days are
        // more common; two cards in a hundred have none.
        if (!rng.chance(0.02)) {  // entry dates from 1985, more of them lately
            const QDate first(1985, 1, 1), last(2026, 6, 15);
            const qint64 span = first.daysTo(last);
            v[24] = isoDate(first.addDays(qint64(double(span) * std::sqrt(rng.unit()))));
            bindText(s, 25, v[24]);
        }
        if (rng.chance(0.12))
            bindText(s, 26, notes[size_t(rng.below(int(notes.size())))]);
        // the council: mostly one of the city's, the first ones the biggest
        const int u = rng.below(100);
        // Of a hundred draws, 92 take a code of the card's own city, 5 an area code and 3 any code
        // of a separately drawn city.
        if (u < 92) {
            const auto &codes = councilList.byCity[size_t(cityIdx)];
            const double x = rng.unit();
            // Squaring the draw packs picks toward the first codes, and x below 1 keeps the index
            // inside: 700 codes and x = 0.5 give index 175.
            v[26] = codes[size_t(double(codes.size()) * x * x)];
        } else if (u < 97) {
            v[26] = councilList.areas[size_t(rng.below(int(councilList.areas.size())))];
        } else {
            const auto &codes = councilList.byCity[size_t(cityPick.pick(rng))];
            v[26] = codes[size_t(rng.below(int(codes.size())))];
        }
        bindText(s, 27, v[26]);
        sqlite3_bind_int(s, 28, 0);  // doppio: False
        return duplicate;
    }
};

// Rows of the registers for some of the councils, written through the layer.
void fillRegisters(db::Database &d, Generator &g, const QStringList &codes)
{
    // The registers use the cards' random stream, so they also follow the seed.
    Rng &r = g.rng;
    db::Recordset loc = d.openRecordset(QStringLiteral("locali"));
    db::Recordset mat = d.openRecordset(QStringLiteral("materiali"));
    db::Recordset pub = d.openRecordset(QStringLiteral("pubblicazioni"));
    db::Recordset tes = d.openRecordset(QStringLiteral("testa"));
    db::Recordset lis = d.openRecordset(QStringLiteral("liste"));
    // The text after the last hyphen: "1-A-MILANO" gives "MILANO"; an area code without a hyphen
    // comes back whole.
    auto cityOf = [](const QString &code) { return code.section(u'-', -1); };
    auto person = [&] { return QString::fromStdString(g.guides[size_t(r.below(int(g.guides.size())))]); };
    for (const QString &code : codes) {
        // Each code independently gets premises one time in four, materials one in five, a
        // publication one in twenty, a head row three in ten and, one time in ten, one to four
        // lists.
        if (r.chance(0.25)) {
            loc.addNew();
            loc.setValue(QStringLiteral("consiglio"), code);
            loc.setValue(QStringLiteral("paese"), QStringLiteral("Italia"));
            loc.setValue(QStringLiteral("npaese"), 89);
            loc.setValue(QStringLiteral("città"), cityOf(code));
            loc.setValue(QStringLiteral("quartiere"), QString::fromStdString(g.quarters[size_t(r.below(int(g.quarters.size())))].forms[0]));
            loc.setValue(QStringLiteral("indirizzo"), QString::fromStdString(g.streets[size_t(r.below(int(g.streets.size())))]) + QStringLiteral(", %1").arg(r.range(1, 99)));
            loc.setValue(QStringLiteral("telefono"), QString::fromStdString(digits(r, 9)));
            loc.setValue(QStringLiteral("responsabile"), person());
            loc.update();
        }
        if (r.chance(0.2)) {
            mat.addNew();
            mat.setValue(QStringLiteral("consiglio"), code);
            // Each material is zero three times in ten, else 1 to 500; totale is their sum.
            int total = 0;
            for (const char *f : {"depliant", "cassettea", "video", "cd_rom", "libri", "manifesti", "volantini", "bollettini", "altro"}) {
                const int n = r.chance(0.3) ? 0 : r.range(1, 500);
                total += n;
                mat.setValue(QString::fromUtf8(f), n);
            }
            mat.setValue(QStringLiteral("totale"), total);
            mat.update();
        }
        if (r.chance(0.05)) {
            pub.addNew();
            pub.setValue(QStringLiteral("consiglio"), code);
            pub.setValue(QStringLiteral("paese"), QStringLiteral("Italia"));
            pub.setValue(QStringLiteral("npaese"), 89);
            pub.setValue(QStringLiteral("città"), cityOf(code));
            pub.setValue(QStringLiteral("nome"), QStringLiteral("Notiziario ") + code);
            pub.setValue(QStringLiteral("tiratura"), double(r.range(1, 60) * 50));
            pub.setValue(QStringLiteral("responsabile"), person());
            pub.update();
        }
        if (r.chance(0.3)) {
            tes.addNew();
            tes.setValue(QStringLiteral("consiglio"), code);
            tes.setValue(QStringLiteral("responsabile"), person());
            tes.setValue(QStringLiteral("note"), r.chance(0.5) ? QString() : QStringLiteral("Riunione il primo lunedì del mese"));
            tes.update();
        }
        if (r.chance(0.1)) {
            for (int k = r.range(1, 4); k > 0; --k) {
                lis.addNew();
                lis.setValue(QStringLiteral("consiglio"), code);
                lis.setValue(QStringLiteral("data"), QDate(2015, 1, 1).addDays(r.below(4000)));
                lis.setValue(QStringLiteral("numero"), r.range(5, 400));
                lis.setValue(QStringLiteral("note"), QStringLiteral("Lista %1").arg(k));
                lis.update();
            }
        }
    }
    for (db::Recordset *rs : {&loc, &mat, &pub, &tes, &lis})
        rs->close();
}

}  // namespace

ArchiveSummary generateArchive(const QString &model, const QString &path, int cards, unsigned seed)
{
    // Zero cards is allowed.
    if (cards < 0)
        throw VbError(QStringLiteral("genarchive: the number of cards must not be negative"));
    // Everything is written to path plus ".part" and renamed over path only when complete, so a
    // failure never leaves a half-written archive under the final name.
    const QString part = path + QStringLiteral(".part");
    QFile::remove(part);
    vb::FileCopy(model, part);
    vb::SetAttrNormal(part);
    ArchiveSummary sum;
    Generator g(seed);
    try {
        db::Database d = db::openDatabase(part);
        // The raw handle lets the cards bypass the layer, while the register rows go through d on
        // the same connection and transaction.
        sqlite3 *h = db::NativeAccess::handle(d);
        // A file of our own, swapped in when complete: no journal is needed while it is written.
        check(h, sqlite3_exec(h, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr));
        db::NativeAccess::beginTrans(d);
        // The council index is built once at the end: faster than keeping it up to date row by row.
        QByteArray indexSql;
        {
            // The CREATE texts of schedap's indexes are kept to run again after the inserts;
            // automatic indexes, which have no stored SQL, are left alone.
            sqlite3_stmt *q = nullptr;
            check(h, sqlite3_prepare_v2(h, "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'schedap' AND sql IS NOT NULL", -1, &q, nullptr));
            while (sqlite3_step(q) == SQLITE_ROW)
                indexSql += QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(q, 0))) + ";\n";
            sqlite3_finalize(q);
            sqlite3_stmt *names = nullptr;
            check(h, sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'schedap' AND sql IS NOT NULL", -1, &names, nullptr));
            // Names are gathered first and dropped only after the query is finalized, so the
            // schema does not change while it is read.
            std::vector<std::string> drop;
            while (sqlite3_step(names) == SQLITE_ROW)
                drop.push_back(reinterpret_cast<const char *>(sqlite3_column_text(names, 0)));
            sqlite3_finalize(names);
            for (const std::string &n : drop)
                check(h, sqlite3_exec(h, ("DROP INDEX \"" + n + "\"").c_str(), nullptr, nullptr, nullptr));
        }
        sqlite3_stmt *ins = nullptr;
        check(h, sqlite3_prepare_v2(h, kInsert, -1, &ins, nullptr));
        // values outlives every step, holding the texts bound in place for the card being
        // inserted.
        std::array<std::string, 28> values;
        for (int i = 0; i < cards; ++i) {
            // A share of 0.03 plants about three duplicates in a hundred cards once the ring holds
            // over 100 people.
            if (g.card(ins, values, 0.03))
                ++sum.duplicates;
            const int rc = sqlite3_step(ins);
            // On a failed step the statement is finalized first, then check throws with the
            // connection's message.
            if (rc != SQLITE_DONE) {
                sqlite3_finalize(ins);
                check(h, rc);
            }
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        // Rebuilds the saved indexes once over all rows; with none saved the text is empty and
        // nothing runs.
        check(h, sqlite3_exec(h, indexSql.constData(), nullptr, nullptr, nullptr));
        QStringList codes;
        {
            sqlite3_stmt *q = nullptr;
            // The distinct council codes actually used, sorted; their number is what the summary
            // reports and the registers are built over.
            check(h, sqlite3_prepare_v2(h, "SELECT DISTINCT consiglio FROM schedap WHERE consiglio IS NOT NULL ORDER BY consiglio", -1, &q, nullptr));
            while (sqlite3_step(q) == SQLITE_ROW)
                codes << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
            sqlite3_finalize(q);
        }
        sum.councils = int(codes.size());
        fillRegisters(d, g, codes);
        db::NativeAccess::commitTrans(d);
        // With the rows committed, the journal returns to delete mode, so the finished file keeps
        // a normal rollback journal.
        check(h, sqlite3_exec(h, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr));
        d.close();
    } catch (...) {
        // Any failure removes the part file and passes the exception on.
        QFile::remove(part);
        throw;
    }
    // A previous archive at path is removed first, since the rename does not overwrite an existing
    // file.
    QFile::remove(path);
    if (!QFile::rename(part, path))
        throw VbError(QStringLiteral("genarchive: cannot write %1").arg(path));
    // cards is set only after the rename succeeds; duplicates and councils were counted along the
    // way.
    sum.cards = cards;
    return sum;
}

}  // namespace bench
