#include "list/CercaDoppi.h"

#include <QFont>
#include <algorithm>
#include <cstring>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "list/Lista.h"
#include "list/Xstampa.h"
#include "platform/db/sql.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "shell/Globali.h"
#include "shell/Lingue.h"

// What a search writes: the cards it found, in its order; and, when it has seen every card, the cards
// whose stored mark changes: found and not marked -1, not found and marked (not 0, not Null).
struct CercaDoppi::Marche {
    std::vector<qint64> trovate;
    std::vector<qint64> daSegnare;
    std::vector<qint64> daTogliere;
};

namespace {

using Marche = CercaDoppi::Marche;

// The criteria: caption and field of schedap, in the order the search takes them.
const struct {
    const char *caption;
    const char *campo;
} kCriteri[] = {
    {"Nome", "nome"},
    {"Cognome", "cognome"},
    {"Anno di Nascita", "annon"},
    {"Indirizzo", "indirizzo"},
    {"Telefono", "tel"},
};

using Lingue::tradotto;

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

// The marks of a search: every card found marked and every other card unmarked. A search that saw
// every card changes only the marks that differ; a stopped one removes every old mark and marks the
// cards it found.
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

}  // namespace

CercaDoppi::CercaDoppi()
{
    setObjectName(QStringLiteral("CercaDoppi"));
    setCaption(QStringLiteral("Ricerca Doppioni"));
    resize(1000, 600);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto etichetta = [this](const char *nome, const QString &testo, const QRect &r) {
        auto *l = new QLabel(testo, this);
        l->setObjectName(QLatin1String(nome));
        l->setGeometry(r);
        return l;
    };
    auto bottone = [this](const char *nome, const QString &testo, const QRect &r) {
        auto *b = new QPushButton(testo, this);
        b->setObjectName(QLatin1String(nome));
        b->setGeometry(r);
        return b;
    };

    QFont titolo = font();
    titolo.setPointSize(titolo.pointSize() + 10);
    titolo.setBold(true);
    Label5 = etichetta("Label5", QStringLiteral("Ricerca Doppioni"), QRect(18, 10, 420, 44));
    Label5->setFont(titolo);
    Label5->setStyleSheet(QStringLiteral("color: rgb(160,160,160)"));
    Label4 = etichetta("Label4", QStringLiteral("Ricerca Doppioni"), QRect(16, 8, 420, 44));
    Label4->setFont(titolo);
    Label4->setStyleSheet(QStringLiteral("color: rgb(0,0,128)"));
    Picture1 = etichetta("Picture1", QString(), QRect(450, 8, 48, 48));

    Label1 = etichetta("Label1", QStringLiteral("Criteri:"), QRect(16, 62, 200, 18));
    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(16, 82, 200, 104);
    List2 = new QListWidget(this);
    List2->setObjectName(QStringLiteral("List2"));
    List2->hide();
    vb::setKeepTexts(List2);  // field names

    Command1 = bottone("Command1", QStringLiteral("Attiva"), QRect(230, 82, 110, 28));
    InterrompiBB = bottone("InterrompiBB", QStringLiteral("Interrompi"), QRect(230, 116, 110, 28));
    InterrompiBB->hide();

    Label3 = etichetta("Label3", QStringLiteral("Totale Doppioni"), QRect(356, 82, 360, 20));
    vai = new QProgressBar(this);
    vai->setObjectName(QStringLiteral("vai"));
    vai->setGeometry(356, 106, 360, 18);
    vai->setRange(0, 100);
    vai->setValue(0);
    vai->setTextVisible(false);

    Command2 = bottone("Command2", QStringLiteral("Cancella Doppione"), QRect(356, 136, 160, 28));
    Command2->setEnabled(false);
    SSCommand6 = bottone("SSCommand6", QStringLiteral("STAMPA"), QRect(526, 136, 110, 28));
    SSCommand6->setToolTip(QStringLiteral("Stampa Selezione..."));

    Label2 = etichetta("Label2", QStringLiteral("Risultati:"), QRect(16, 196, 200, 18));

    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    Data2 = new db::DataControl(this);
    Data2->setObjectName(QStringLiteral("Data2"));

    TDBGrid1 = new vb::DataGrid(this);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    TDBGrid1->setGeometry(16, 216, 960, 320);
    Lista::colonneDiProgetto(TDBGrid1);
    TDBGrid1->setDataSource(Data1);

    Command3 = bottone("Command3", QStringLiteral("Chiudi"), QRect(870, 548, 100, 28));

    connect(Command1, &QPushButton::clicked, this, &CercaDoppi::Command1_Click);
    connect(InterrompiBB, &QPushButton::clicked, this, &CercaDoppi::InterrompiBB_Click);
    connect(Command2, &QPushButton::clicked, this, &CercaDoppi::Command2_Click);
    connect(SSCommand6, &QPushButton::clicked, this, &CercaDoppi::SSCommand6_Click);
    connect(Command3, &QPushButton::clicked, this, &CercaDoppi::Command3_Click);
}

void CercaDoppi::Form_Load()
{
    Interrotto = false;

    // The full width of the screen, centred vertically.
    QScreen *schermo = screen() ? screen() : QGuiApplication::primaryScreen();
    if (schermo) {
        const QRect s = schermo->geometry();
        resize(s.width(), height());
        move(s.left(), s.top() + (s.height() - height()) / 2);
    }
    tryStep([this] {
        Globali::sfondo_righe(this, vb::pixelsToTwipsY(height()), vb::pixelsToTwipsX(width()), Qt::white,
                              Qt::white, QColor(240, 240, 240), QColor(240, 240, 240));
    });

    colonneDellaLista();

    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
    for (const auto &c : kCriteri) {
        auto *voce = new QListWidgetItem(tradotto(QString::fromUtf8(c.caption)), List1);
        voce->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        voce->setCheckState(Qt::Unchecked);
        List2->addItem(QString::fromUtf8(c.campo));
    }
    // Ticking or unticking a criterion.
    connect(List1, &QListWidget::itemChanged, this, [this] { List1_Click(); });
}

// The results grid shows the list's columns: caption, field, width and visibility of each, hidden ones
// hidden. Without a list, the column table's columns as the list shows them at first.
void CercaDoppi::colonneDellaLista()
{
    const int n = TDBGrid1->Columns().Count();
    if (Lista *lista = Lista::existing()) {
        vb::DataGrid *g = lista->TDBGrid1;
        for (int i = 0; i < std::min(n, g->Columns().Count()); ++i) {
            tryStep([&] {
                const vb::GridColumn &da = g->Columns(i);
                vb::GridColumn &a = TDBGrid1->Columns(i);
                a.setCaption(da.Caption());
                a.setDataField(da.DataField());
                a.setWidth(da.Width());
                a.setVisible(da.Visible());
            });
        }
        return;
    }
    tryStep([] { Globali::carica_colonne(); });
    for (int i = 0; i < n; ++i) {
        vb::GridColumn &c = TDBGrid1->Columns(i);
        if (i < Globali::NumColonne) {
            c.setCaption(Globali::Colonne[i + 1][1]);
            c.setDataField(Globali::Colonne[i + 1][2]);
            c.setWidth(2000);
        } else {
            if (i == Globali::NumColonne + 1)
                c.setDataField(QStringLiteral("ID"));
            c.setVisible(false);
        }
    }
}

void CercaDoppi::Command1_Click()
{
    if (m_cercando)
        return;
    QPointer<CercaDoppi> io(this);
    QString errore;
    m_cercando = true;
    Command1->setEnabled(false);
    {
        vb::HourGlass clessidra(this);
        InterrompiBB->show();
        vb::DoEvents();
        if (!io)
            return;
        try {
            cerca_doppi();
        } catch (const VbError &e) {
            errore = e.description();
        }
        if (!io)
            return;
    }
    InterrompiBB->hide();
    Command1->setEnabled(true);
    m_cercando = false;
    vb::DoEvents();
    if (!io)
        return;
    if (!errore.isEmpty())
        vb::ShowErrorDescription(errore);
    if (m_chiudiDopo) {
        m_chiudiDopo = false;
        Unload();
    }
}

void CercaDoppi::cerca_doppi()
{
    Interrotto = false;
    Command2->setEnabled(false);

    // The chosen fields, top to bottom, and the order they give.
    QList<int> scelti;
    QString ordine = QStringLiteral(" order By ");
    for (int i = 0; i < List1->count(); ++i) {
        if (List1->item(i)->checkState() == Qt::Checked) {
            scelti << i;
            ordine += List2->item(i)->text() + QStringLiteral(", ");
        }
    }
    ordine.chop(2);
    if (scelti.isEmpty())
        return;

    QPointer<CercaDoppi> io(this);
    Label3->setText(tradotto(QStringLiteral("Inzializzo DB...")));
    vb::DoEvents();
    if (!io)
        return;

    Data2->setDatabaseName(Globali::PercorsoDB);
    Data2->setRecordSource(QString());
    Data2->refresh();
    const db::Database archivio = Data2->database();

    // The cards are read with their marks and the marks written after the reading, in the same
    // transaction: a stopped search keeps the marks found so far, a failing one leaves the marks as they
    // were before it started.
    Marche marche;
    bool finita = false;
    {
        db::WriteTransaction transazione(archivio);
        QString campi = QStringLiteral("id, (doppio = -1), (doppio <> 0)");
        for (int i : scelti)
            campi += QStringLiteral(", ") + List2->item(i)->text();
        const QString scelta = QStringLiteral("select ") + campi + QStringLiteral(" from SCHEDAP");
        if (avvioScansione(archivio) > 0) {
            Esito esito;
            {
                db::Statement schede(archivio, scelta);
                esito = raggruppa(schede, int(scelti.size()), marche);
            }
            if (esito == Esito::DaOrdinare) {
                marche = Marche();
                vai->setValue(0);
                db::Statement schede(archivio, scelta + ordine);
                finita = confronta(schede, int(scelti.size()), marche);
            } else {
                finita = esito == Esito::Finita;
            }
        }
        scriviMarche(archivio, marche, finita);
        transazione.commit();
    }
    if (finita && io)
        mostraRisultati(ordine);
}

// Before the reading: the number of cards (0 when there is none, or when the search was stopped
// meanwhile), the bar and the status.
int CercaDoppi::avvioScansione(db::Database archivio)
{
    QPointer<CercaDoppi> io(this);
    if (Interrotto)
        return 0;
    int totale = 0;
    {
        db::Statement conta(archivio, QStringLiteral("select count(*) from SCHEDAP"));
        if (conta.next())
            totale = conta.value(0).toInt();
    }
    if (totale == 0)
        return 0;
    vai->setValue(0);
    vai->setMaximum(std::max(totale, 1));

    Label3->setText(tradotto(QStringLiteral("Analizzo DB...")));
    vb::DoEvents();
    if (!io || Interrotto)
        return 0;
    Label3->setText(tradotto(QStringLiteral("Inizio Scansione DB...")));
    vb::DoEvents();
    if (!io)
        return 0;
    return totale;
}

namespace {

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
CercaDoppi::Esito CercaDoppi::raggruppa(db::Statement &schede, int nCampi, Marche &marche)
{
    QPointer<CercaDoppi> io(this);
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
    apri(size_t(std::max(vai->maximum(), 1)));
    gruppi.reserve(size_t(std::max(vai->maximum(), 1)));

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
    // The bar moves and the window yields (to repaint, and to the stop button) at most every 50 ms.
    vb::Cadence cadenza;
    int passo = 0;
    while (!Interrotto) {
        if (!schede.next()) {
            if (!metti(attesa))
                return Esito::DaOrdinare;
            for (const Gruppo &g : gruppi)
                if (g.schede == 1 && g.marcata)
                    marche.daTogliere.push_back(g.id);
            vai->setValue(std::min(passo, vai->maximum()));
            return Esito::Finita;
        }
        ++passo;
        if (!leggi(letta) || !metti(attesa))
            return Esito::DaOrdinare;
        std::swap(attesa, letta);
        if (!cadenza.due())
            continue;
        vai->setValue(std::min(passo, vai->maximum()));
        vb::DoEvents();
        if (!io)
            return Esito::Interrotta;
    }
    // Stopped: the card read last is compared too.
    metti(attesa);
    return Esito::Interrotta;
}

// The scan in the order of the chosen fields: each card compared with the one before it; the cards that
// agree with a neighbour go into `marche`. True when it reached the last card, false when it stopped.
bool CercaDoppi::confronta(db::Statement &schede, int nCampi, Marche &marche)
{
    QPointer<CercaDoppi> io(this);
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
    vb::Cadence cadenza;
    int passo = 0;
    while (!Interrotto) {
        if (!schede.next()) {
            decisa(prima, primaTrovata);
            vai->setValue(std::min(passo, vai->maximum()));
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
        if (!cadenza.due())
            continue;
        vai->setValue(std::min(passo, vai->maximum()));
        vb::DoEvents();
        if (!io)
            return false;
    }
    return false;
}

// The marked cards in the search's order, and their number.
void CercaDoppi::mostraRisultati(const QString &ordine)
{
    Data1->setDatabaseName(Globali::PercorsoDB);
    Data1->setRecordSource(QStringLiteral("select * from SCHEDAP where doppio = -1") + ordine);
    Data1->refresh();
    const QString totale = tradotto(QStringLiteral("Totale Doppioni"));
    Label3->setText(totale + QStringLiteral(": 0"));
    db::Recordset rs = Data1->recordset();
    if (!rs.eof()) {
        rs.moveLast();
        Label3->setText(totale + QStringLiteral(": ") + QString::number(rs.recordCount()));
        rs.moveFirst();
        Command2->setEnabled(true);
    }
}

void CercaDoppi::InterrompiBB_Click() { Interrotto = true; }

// Another choice of criteria: the results go, the marks stay.
void CercaDoppi::List1_Click()
{
    tryStep([this] {
        Data1->setDatabaseName(Globali::PercorsoDB);
        Data1->setRecordSource(QStringLiteral("select * from SCHEDAP where id=0"));
        Data1->refresh();
    });
    Command2->setEnabled(false);
}

// Deletes the current card of the results, without a question.
void CercaDoppi::Command2_Click()
{
    db::Recordset rs = Data1->recordset();
    if (rs.isNull())
        return;
    tryStep([&] {
        if (!rs.bof() && !rs.eof())
            rs.deleteRecord();
    });
    tryStep([&] { rs.moveNext(); });
    tryStep([&] { rs.movePrevious(); });
    // The first card deleted leaves the cursor before the first card: it goes to the new first one, so
    // that the next click deletes the card the grid shows as current.
    tryStep([&] {
        if (rs.bof() && !rs.eof())
            rs.moveFirst();
    });
    tryStep([&] {
        if (rs.eof())
            Data1->refresh();
    });
}

// The print window over the results (its source flag set to the duplicate search).
void CercaDoppi::SSCommand6_Click()
{
    Xstampa &stampa = Xstampa::instance();
    stampa.bidprg->setText(QStringLiteral("1"));
    stampa.sorgenteDoppi = Data1;
    stampa.Show(vb::vbModal);
}

void CercaDoppi::Command3_Click() { Unload(); }

void CercaDoppi::Form_QueryUnload(bool &cancel, int)
{
    // A running search stops first; the window closes once it has.
    if (m_cercando) {
        Interrotto = true;
        m_chiudiDopo = true;
        cancel = true;
    }
}

void CercaDoppi::resizeEvent(QResizeEvent *event)
{
    vb::Form::resizeEvent(event);
    Form_Resize();
}

// The grid fills the window down to the close button, which keeps to the bottom right corner.
void CercaDoppi::Form_Resize()
{
    const int w = vb::pixelsToTwipsX(width());
    const int h = vb::pixelsToTwipsY(height());
    const int gl = vb::pixelsToTwipsX(TDBGrid1->x());
    const int gt = vb::pixelsToTwipsY(TDBGrid1->y());
    const int gw = w - gl - 200;
    const int gh = h - gt - 900;
    if (gw > 0 && gh > 0)
        TDBGrid1->resize(vb::twipsToPixelsX(gw), vb::twipsToPixelsY(gh));
    Command3->move(vb::twipsToPixelsX(w - vb::pixelsToTwipsX(Command3->width()) - 200),
                   TDBGrid1->y() + TDBGrid1->height() + vb::twipsToPixelsY(50));
}
