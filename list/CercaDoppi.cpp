#include "list/CercaDoppi.h"

#include <QFont>
#include <algorithm>
#include <cstring>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "list/Lista.h"
#include "list/Xstampa.h"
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

// Two values agree when neither is Null and their texts are equal without regard to case (LCase, letter
// by letter, which keeps the length of a text in UTF-8 too).
bool concordano(const Valore &a, const Valore &b)
{
    if (a.nullo || b.nullo || a.testo.size() != b.testo.size())
        return false;
    const char *x = a.testo.constData(), *y = b.testo.constData();
    for (qsizetype i = 0; i < a.testo.size(); ++i) {
        const auto cx = static_cast<unsigned char>(x[i]), cy = static_cast<unsigned char>(y[i]);
        if (cx == cy)
            continue;
        if (cx >= 0x80 || cy >= 0x80)  // letters beyond ASCII: compared as texts
            return vb::LCase(QString::fromUtf8(a.testo)) == vb::LCase(QString::fromUtf8(b.testo));
        const auto minuscola = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int(c); };
        if (minuscola(cx) != minuscola(cy))
            return false;
    }
    return true;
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

    // The cards are read once, in the order of the chosen fields, with their marks; the marks are
    // written after the reading, in the same transaction: a stopped search keeps the marks found so
    // far, a failing one leaves the marks as they were before it started.
    Marche marche;
    bool finita = false;
    {
        db::WriteTransaction transazione(archivio);
        {
            QString campi = QStringLiteral("id, (doppio = -1), (doppio <> 0)");
            for (int i : scelti)
                campi += QStringLiteral(", ") + List2->item(i)->text();
            db::Statement schede(archivio, QStringLiteral("select ") + campi + QStringLiteral(" from SCHEDAP") + ordine);
            finita = scansione(archivio, schede, int(scelti.size()), marche);
        }
        scriviMarche(archivio, marche, finita);
        transazione.commit();
    }
    if (finita && io)
        mostraRisultati(ordine);
}

// The scan: each card compared with the one before it in the order of `schede` (the id, whether the
// card is marked -1, whether it is marked at all, then the chosen fields); the cards that agree with a
// neighbour go into `marche`. True when it reached the last card, false when it stopped.
bool CercaDoppi::scansione(db::Database archivio, db::Statement &schede, int nCampi, Marche &marche)
{
    QPointer<CercaDoppi> io(this);
    if (Interrotto)
        return false;
    int totale = 0;
    {
        db::Statement conta(archivio, QStringLiteral("select count(*) from SCHEDAP"));
        if (conta.next())
            totale = conta.value(0).toInt();
    }
    if (totale == 0)
        return false;
    vai->setValue(0);
    vai->setMaximum(std::max(totale, 1));

    Label3->setText(tradotto(QStringLiteral("Analizzo DB...")));
    vb::DoEvents();
    if (!io || Interrotto)
        return false;
    Label3->setText(tradotto(QStringLiteral("Inizio Scansione DB...")));
    vb::DoEvents();
    if (!io)
        return false;

    // The card before and the card read now: id, marks and values.
    struct Scheda {
        qint64 id = 0;
        bool segnata = false, marcata = false;
        std::vector<Valore> valori;
    };
    Scheda prima, dopo;
    prima.valori.resize(size_t(nCampi));
    dopo.valori.resize(size_t(nCampi));
    constexpr int kPrimoCampo = 3;
    const auto leggi = [&](Scheda &scheda) {
        for (int k = 0; k < nCampi; ++k) {
            Valore &v = scheda.valori[size_t(k)];
            v.nullo = schede.isNull(k + kPrimoCampo);
            const QByteArrayView t = v.nullo ? QByteArrayView() : schede.utf8(k + kPrimoCampo);
            v.testo.resize(t.size());  // the buffer of the card before, reused
            if (!t.isEmpty())
                std::memcpy(v.testo.data(), t.data(), size_t(t.size()));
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
    // The bar moves and the window yields (to repaint, and to the stop button) at most every 50 ms.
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
