#include "list/CercaDoppi.h"

#include <QFont>
#include <algorithm>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "list/Doppioni.h"
#include "list/Lista.h"
#include "list/Xstampa.h"
#include "platform/db/sql.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"

namespace {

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
    Doppioni::Marche marche;
    bool finita = false;
    {
        db::WriteTransaction transazione(archivio);
        QStringList campi;
        for (int i : scelti)
            campi << List2->item(i)->text();
        const QString scelta = Doppioni::scelta(campi);
        const int nCampi = int(campi.size());
        if (const int totale = avvioScansione(archivio); totale > 0) {
            // The bar moves and the window yields (to repaint, and to the stop button) at most every 50 ms.
            vb::Cadence cadenza;
            Doppioni::Avanzamento avanzamento;
            avanzamento.interrotto = &Interrotto;
            avanzamento.passo = [&](int confronti) {
                if (!cadenza.due())
                    return true;
                vai->setValue(std::min(confronti, vai->maximum()));
                vb::DoEvents();
                return !io.isNull();
            };
            Doppioni::Esito esito;
            {
                db::Statement schede(archivio, scelta);
                esito = Doppioni::raggruppa(schede, nCampi, totale, marche, avanzamento);
            }
            if (esito == Doppioni::Esito::DaOrdinare) {
                marche = Doppioni::Marche();
                vai->setValue(0);
                cadenza = vb::Cadence();
                db::Statement schede(archivio, scelta + ordine);
                finita = Doppioni::confronta(schede, nCampi, marche, avanzamento);
            } else {
                finita = esito == Doppioni::Esito::Finita;
            }
            if (finita)
                vai->setValue(std::min(marche.confronti, vai->maximum()));
        }
        Doppioni::scriviMarche(archivio, marche, finita);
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
