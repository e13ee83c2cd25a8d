/*
 * The list window of an archive shows its cards in TDBGrid1, bound to Data1's "select * from
 * schedap". It has a toolbar, a bar of code boxes with a date and council choice, and a row of
 * per-column filter boxes (Text1) with twins at index plus 100. Form_Load fills the code lists,
 * loads the column table, applies config.cfg, runs the query once, then translates the form.
 * Form_Resize fits the grid under the filter boxes, and Filtri_TX lines the boxes up with the
 * columns. The window also sets hooks in Archivi and Main; Form_Unload clears Main's hook, saves
 * column widths and visibility, and detaches the grid before closing both data controls.
 */
#include "list/Lista.h"

#include <QFontMetrics>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QScreen>

#include "cards/Scheda.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/files.h"
#include "platform/forms/archivewait.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/icons.h"
#include "platform/forms/keys.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Archivi.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "shell/Main.h"

using namespace Globali;

namespace {

// Design sizes of the window, in pixels.
constexpr int kPannello = 44;     // toolbar panel height
constexpr int kFiltriTop = 134;   // top of the first row of filter boxes
constexpr int kFiltroAlto = 21;   // height of a filter box
constexpr int kColonneGriglia = 23;
// Box i sits over grid column i, and box i + 100 is its negated twin.
constexpr int kNegato = 100;      // index offset of the negated filter boxes

// Layout sums are kept in twips, the widget geometry in pixels; these convert between the two.
int tw(int pixels) { return vb::pixelsToTwipsX(pixels); }
int twY(int pixels) { return vb::pixelsToTwipsY(pixels); }
int px(double twips) { return vb::twipsToPixelsX(twips); }
int pxY(double twips) { return vb::twipsToPixelsY(twips); }

// Buttons made here never take keyboard focus, so clicking one leaves the focus where it was.
QPushButton *bottone(QWidget *parent, const char *name, const QString &caption, const QString &tip,
                     const QRect &r)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    b->setGeometry(r);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

Lista::Lista()
{
    setObjectName(QStringLiteral("Lista"));
    setWindowTitle(QStringLiteral("Lista"));
    // The caption is the archive path: the translation leaves it alone.
    vb::setKeepCaption(this);
    resize(1000, 600);
    // The archive the list shows is held open: no new file may be written over it.
    Archivi::archivioMostrato = [] {
        QString percorso;
        if (Lista *lista = Lista::existing())
            tryStep([&] { percorso = lista->Data1->databaseName(); });
        return percorso;
    };

    // ---- toolbar ----
    SSPanel1 = new QWidget(this);
    SSPanel1->setObjectName(QStringLiteral("SSPanel1"));
    SSPanel1->setGeometry(0, 0, 1000, kPannello);
    const struct {
        QPushButton **button;
        const char *name;
        vb::ToolIcon icon;
        const char *tip;
    } strumenti[] = {
        {&SSCommand1, "SSCommand1", vb::ToolIcon::Premises, "Locali"},
        {&TAscheda, "TAscheda", vb::ToolIcon::Card, "Vedi Scheda..."},
        {&SSCommand2, "SSCommand2", vb::ToolIcon::Publications, "Pubblicazioni"},
        {&SSCommand3, "SSCommand3", vb::ToolIcon::Materials, "Materiali"},
        {&Stat, "Stat", vb::ToolIcon::StructureHistory, "Processo Strutturale..."},
        {&SSCommand4, "SSCommand4", vb::ToolIcon::Delete, "Cancella Scheda..."},
        {&SSCommand5, "SSCommand5", vb::ToolIcon::MassChange, "Sostituisci..."},
        {&SSCommand6, "SSCommand6", vb::ToolIcon::Print, "Stampa Selezione..."},
        {&SSCommand7, "SSCommand7", vb::ToolIcon::Census, "Censimenti della Struttura..."},
        {&SSCommand8, "SSCommand8", vb::ToolIcon::Statistics, "Statistiche Generali..."},
    };
    // Ten buttons, 40 pixels wide, placed every 42 pixels: after the loop x is 424, so the
    // progress bar starts at 432.
    int x = 4;
    for (const auto &s : strumenti) {
        *s.button = bottone(SSPanel1, s.name, QString(), QString::fromUtf8(s.tip), QRect(x, 4, 40, 36));
        (*s.button)->setIcon(vb::toolIcon(s.icon));
        (*s.button)->setIconSize(QSize(24, 24));
        x += 42;
    }
    TAscheda->setCheckable(true);
    vAI = new QProgressBar(SSPanel1);
    vAI->setObjectName(QStringLiteral("vAI"));
    vAI->setGeometry(x + 8, 14, 150, 16);
    vAI->setTextVisible(false);
    Label2 = new QLabel(QStringLiteral("---"), SSPanel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(x + 170, 12, 140, 20);
    vb::setKeepTexts(Label2);  // a count, not a text to translate
    NUVEp = new QLabel(SSPanel1);
    NUVEp->setObjectName(QStringLiteral("NUVEp"));
    NUVEp->setGeometry(x + 320, 4, 36, 36);
    NUVEp->setPixmap(vb::toolIcon(vb::ToolIcon::Logo).pixmap(32, 32));
    Label3 = new QLabel(QStringLiteral("Doppioni"), SSPanel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    // Label3 overlaps the logo's position and starts hidden.
    Label3->setGeometry(x + 320, 12, 100, 20);
    vb::setForeColor(Label3, QColor(255, 0, 0));
    Label3->hide();

    // ---- filter bar ----
    static const char *etichette[] = {"Sesso:",       "Tipo:",   "Livello:",          "Settore:",
                                      "Occupazione:", "Provenienza:", "Paese:", "Data di ingresso:",
                                      "Seleziona Consigli:"};
    // Seven label and combo pairs, 112 pixels apart. Combo1[4] is the occupation box and Combo1[6]
    // the country box, both read by the custom filter.
    for (int j = 0; j <= 6; ++j) {
        auto *l = new QLabel(QString::fromUtf8(etichette[j]), this);
        l->setGeometry(4 + j * 112, 48, 108, 16);
        Label1.add(j, l);
        auto *c = new QComboBox(this);
        c->setGeometry(4 + j * 112, 64, 108, 22);
        Combo1.add(j, c);
    }
    auto *l7 = new QLabel(QString::fromUtf8(etichette[7]), this);
    l7->setGeometry(4, 90, 120, 16);
    Label1.add(7, l7);
    SegnoX = bottone(this, "SegnoX", QStringLiteral(">"), QString(), QRect(4, 106, 26, 22));
    vb::setKeepTexts(SegnoX);  // the operator goes into the query
    Bdata = new QLineEdit(this);
    Bdata->setObjectName(QStringLiteral("Bdata"));
    // The mask accepts digits only, in the form dd/mm/yyyy.
    Bdata->setInputMask(QStringLiteral("99/99/9999"));
    Bdata->setGeometry(32, 106, 92, 22);
    vb::setKeepTexts(Bdata);
    auto *l8 = new QLabel(QString::fromUtf8(etichette[8]), this);
    l8->setGeometry(132, 90, 160, 16);
    Label1.add(8, l8);
    TEXT17 = new QComboBox(this);
    TEXT17->setObjectName(QStringLiteral("TEXT17"));
    TEXT17->setGeometry(132, 106, 170, 22);
    vb::setKeepTexts(TEXT17);  // council codes
    Command2 = bottone(this, "Command2", QStringLiteral("..."), QStringLiteral("Aggiorna lista Consigli..."),
                       QRect(304, 106, 26, 22));
    SSCheck2 = new QCheckBox(QStringLiteral("Tutto il Consiglio"), this);
    SSCheck2->setObjectName(QStringLiteral("SSCheck2"));
    SSCheck2->setGeometry(338, 106, 150, 22);
    SSCheck1 = new QCheckBox(QStringLiteral("Filtro Contenuto..."), this);
    SSCheck1->setObjectName(QStringLiteral("SSCheck1"));
    SSCheck1->setGeometry(494, 106, 150, 22);
    Command3 = bottone(this, "Command3", QString(), QString(), QRect(652, 104, 130, 26));
    vb::setKeepTexts(Command3);  // its captions come from msTesto(4) and msTesto(5)

    auto *primo = new QLineEdit(this);
    primo->setGeometry(20, kFiltriTop, 100, kFiltroAlto);
    // The connector is set before box 0 is added, so every box, including those Form_Load loads,
    // gets the key filter and calls Text1_Change with its index.
    Text1.setConnector([this](QLineEdit *box, int index) {
        vb::setKeepTexts(box);
        box->installEventFilter(this);
        connect(box, &QLineEdit::textChanged, this, [this, index] { Text1_Change(index); });
    });
    Text1.add(0, primo);
    Command1 = bottone(this, "Command1", QStringLiteral("X"), QStringLiteral("Azzera il Filtro..."),
                       QRect(0, kFiltriTop, 16, kFiltroAlto));
    Command4 = bottone(this, "Command4", QStringLiteral("<>"), QStringLiteral("Adatta Colonne"),
                       QRect(0, kFiltriTop + kFiltroAlto, 16, kFiltroAlto));
    misura = new QLabel(this);
    misura->setObjectName(QStringLiteral("misura"));
    misura->hide();
    vb::setKeepTexts(misura);

    // ---- data and grid ----
    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    Data2 = new db::DataControl(this);
    Data2->setObjectName(QStringLiteral("Data2"));
    TDBGrid1 = new vb::DataGrid(this);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    // The grid's top is 134 + 2 × 21 = 176, below the two rows taken by the filter boxes and the
    // buttons beside them.
    TDBGrid1->setGeometry(0, kFiltriTop + 2 * kFiltroAlto, 980, 380);
    TDBGrid1->setMultiSelect(vb::dbgMultiSelectExtended);
    // The headings come from the column table, already in the user's language.
    vb::setKeepTexts(TDBGrid1);
    colonneDiProgetto(TDBGrid1);
    TDBGrid1->setDataSource(Data1);

    // Rows 4 and 5 are Command3's two captions; Form_Load sets row 5 in red.
    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("ATTENZIONE")},
                                     {1, QStringLiteral("Vuoi Cancellare le schede selezionate?")},
                                     {2, QStringLiteral("Vuoi Cancellare la scheda di ")},
                                     {3, QStringLiteral("Non Ci sono Dati!?")},
                                     {4, QStringLiteral("Filtro Attivo")},
                                     {5, QStringLiteral("Filtro Disattivo")}});

    // ---- events ----
    const std::pair<QPushButton *, void (Lista::*)()> clic[] = {
        {Command1, &Lista::Command1_Click},     {Command2, &Lista::Command2_Click},
        {Command3, &Lista::Command3_Click},     {Command4, &Lista::Command4_Click},
        {SegnoX, &Lista::SegnoX_Click},         {SSCommand1, &Lista::SSCommand1_Click},
        {SSCommand2, &Lista::SSCommand2_Click}, {SSCommand3, &Lista::SSCommand3_Click},
        {SSCommand4, &Lista::SSCommand4_Click}, {SSCommand5, &Lista::SSCommand5_Click},
        {SSCommand6, &Lista::SSCommand6_Click}, {SSCommand7, &Lista::SSCommand7_Click},
        {SSCommand8, &Lista::SSCommand8_Click}, {Stat, &Lista::Stat_Click},
    };
    // Each button's click goes to its handler on this form.
    for (const auto &[b, handler] : clic)
        connect(b, &QPushButton::clicked, this, handler);
    // The toggle raises its Click whenever its value changes, from code too.
    connect(TAscheda, &QPushButton::toggled, this, &Lista::TAscheda_Click);
    Combo1.setConnector([this](QComboBox *combo, int index) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this, index] { Combo1_Click(index); });
    });
    connect(TEXT17, &QComboBox::currentIndexChanged, this, &Lista::TEXT17_Click);
    connect(SSCheck1, &QCheckBox::toggled, this, &Lista::SSCheck1_Click);
    connect(SSCheck2, &QCheckBox::toggled, this, &Lista::SSCheck2_Click);
    connect(Bdata, &QLineEdit::textChanged, this, &Lista::Bdata_Change);
    connect(TDBGrid1, &vb::DataGrid::Click, this, &Lista::TDBGrid1_Click);
    connect(TDBGrid1, &vb::DataGrid::KeyDown, this, &Lista::TDBGrid1_KeyDown);
    connect(TDBGrid1, &vb::DataGrid::HeadClick, this, &Lista::TDBGrid1_HeadClick);
    connect(TDBGrid1, &vb::DataGrid::PostEvent, this, &Lista::TDBGrid1_PostEvent);
    // Column width and horizontal scroll: the boxes follow once the grid is done; a moved column at once.
    connect(TDBGrid1, &vb::DataGrid::ColResize, this, [this] { TDBGrid1->PostMsg(17); });
    connect(TDBGrid1, &vb::DataGrid::Scroll, this, [this] { TDBGrid1->PostMsg(17); });
    connect(TDBGrid1, &vb::DataGrid::ColMove, this, [this] { Filtri_TX(); });
    connect(Data1, &db::DataControl::Reposition, this, &Lista::Data1_Reposition);

    // The list opens inside the main window's MDI area when one exists.
    if (Main *main = Main::existing())
        setMdiChildOf(main->mdiArea());
}

// The hidden ID column. With 20 table columns, for example, it is column 21; columns 0 to 19 hold
// the table.
int Lista::colonnaID() const { return NumColonne + 1; }

// The grid always gets kColonneGriglia columns, so colonnaID must stay below 23. Column 0 shows
// the value 1 as "S" and 2 as "A".
void Lista::colonneDiProgetto(vb::DataGrid *griglia)
{
    for (int i = 0; i < kColonneGriglia; ++i)
        griglia->Columns().Add(i);
    griglia->Columns(0).ValueItems().Add(1, QStringLiteral("S"));
    griglia->Columns(0).ValueItems().Add(2, QStringLiteral("A"));
}

// ---- loading --------------------------------------------------------------------------------------

void Lista::Form_Load()
{
    // 1
    PrimaAttivazione = true;
    // The counting date starts at today and the filter starts empty.
    DataConteggio = vb::Today();
    CondFiltro.clear();
    DescrFiltro.clear();
    FiltroAbilitato = false;

    // 2: the countries of the language database, in code order
    QComboBox &paesi = Combo1[6];
    // Country names go in as the language database gives them; only the "(Tutti)" entry is
    // translated.
    vb::setKeepTexts(&paesi);
    paesi.addItem(Lingue::traduci_testo(QStringLiteral("(Tutti)")));
    try {
        Data2->setDatabaseName(FileLingua);
        Data2->setRecordSource(QStringLiteral("select * from paesi order by codigo"));
        Data2->refresh();
        db::Recordset rs = Data2->recordset();
        while (!rs.eof()) {
            paesi.addItem(rs.value(QStringLiteral("pais")).toString());
            rs.moveNext();
        }
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
    // If the read fails, the box holds only "(Tutti)".
    paesi.setCurrentIndex(0);

    // 3: the fixed lists of codes
    const QString tutti = QStringLiteral("(tutti)");
    // Only the first box translates its items here; boxes 1 to 5 start with the same "(tutti)"
    // entry.
    Combo1[0].addItems({Lingue::traduci_testo(tutti), Lingue::traduci_testo(QStringLiteral("Masch.")),
                        Lingue::traduci_testo(QStringLiteral("Femm."))});
    Combo1[1].addItems({tutti, QStringLiteral("Struttura"), QStringLiteral("Aderente")});
    Combo1[2].addItems({tutti, QStringLiteral("Autoescluso"), QStringLiteral("Collaboratore"),
                        QStringLiteral("D.Gruppo"), QStringLiteral("D.Equipe"), QStringLiteral("D.General"),
                        QStringLiteral("Coordinatore"), QStringLiteral("Coord.Gener.")});
    Combo1[3].addItems({tutti, QStringLiteral("Amministrativo"), QStringLiteral("Appoggio"),
                        QStringLiteral("Strutturale")});
    Combo1[4].addItems({tutti, QStringLiteral("Disoccupato"), QStringLiteral("Impegato"),
                        QStringLiteral("Studente"), QStringLiteral("Casalinga"), QStringLiteral("Indipendente"),
                        QStringLiteral("Industriale"), QStringLiteral("Pensionato"), QStringLiteral("Operaio"),
                        QStringLiteral("Professionista")});
    Combo1[5].addItems({tutti, QStringLiteral("AFRICA"), QStringLiteral("ASIA"), QStringLiteral("EUROPA"),
                        QStringLiteral("L.AMERICA"), QStringLiteral("N.AMERICA"), QStringLiteral("ALTRO")});
    // Boxes 0 to 5 start on "(tutti)"; box 6 was set above.
    for (int j = 0; j <= 5; ++j)
        Combo1[j].setCurrentIndex(0);

    // 4: a filter box and a negated box over every grid column
    for (int i = 0; i < TDBGrid1->Columns().Count(); ++i) {
        // Box 0 was built in the constructor; every column i also gets box i + 100. Column 5, for
        // example, gets Text1[5] and Text1[105].
        if (i > 0)
            Text1.load(i);
        Text1.load(i + kNegato);
        Text1[i].clear();
        Text1[i + kNegato].clear();
    }

    // 5
    ColOrdine = -1;
    setCaption(PercorsoDB);

    // 6: the columns of the column table, then the hidden "ID" column
    carica_colonne();
    for (int i = 1; i <= NumColonne; ++i) {
        vb::GridColumn &c = TDBGrid1->Columns(i - 1);
        // Row i of the column table gives the caption in field 1 and the data field in field 2.
        // Visibility follows the main window's column item i - 1.
        c.setCaption(Colonne[i][1]);
        c.setDataField(Colonne[i][2]);
        c.setWidth(2000);
        tryStep([&] { c.setVisible(Main::instance().statoCol[i - 1].isChecked()); });
    }
    TDBGrid1->Columns(colonnaID()).setDataField(QStringLiteral("ID"));
    for (int i = 0; i < NumColonne; ++i) {
        vb::GridColumn &c = TDBGrid1->Columns(i);
        // The country column shows code k as the k-th country name of box 6.
        if (vb::LCase(c.DataField()) == QLatin1String("paese")) {
            for (int k = 1; k < paesi.count(); ++k)
                c.ValueItems().Add(k, paesi.itemText(k));
            c.ValueItems().setTranslate(true);
        }
    }
    // Every column from NumColonne on is hidden, the ID column included.
    for (int i = NumColonne; i < TDBGrid1->Columns().Count(); ++i)
        TDBGrid1->Columns(i).setVisible(false);

    // 7
    carica_I();

    // 8
    Main &main = Main::instance();
    tryStep([&] { main.AGGIUNGI_rec(PercorsoDB); });
    // The main window calls this when its columns change; Form_Unload clears it.
    main.onColonneCambiate = [] {
        if (Lista *lista = Lista::existing())
            lista->Form_Resize();
    };

    // 9
    // The refresh of the data control and the list's own refresh run the same query: it runs once.
    try {
        Data1->setDatabaseName(PercorsoDB);
        Data1->setRecordSource(QStringLiteral("select * from schedap"));
        aggiornaControllato();
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
    // After the query, the grid is redrawn and the boxes are placed over the new columns before
    // the window is fitted.
    TDBGrid1->Refresh();
    Filtri_TX();
    Form_Resize();

    // 10, 11
    FiltroAbilitato = true;
    tryStep([] { carica_consigli(PercorsoDB); });

    // 12
    tryStep([this] { Lingue::traduci_form(this, FileLingua); });

    // 13: the councils, no item selected
    riempiConsigli();

    // 14
    Command3->setText(msTesto[5].text());
    // The list opens with the filter off, so Command3 shows msTesto 5.
    vb::setForeColor(Command3, QColor(255, 0, 0));
}

void Lista::Form_Activate()
{
    // Only the first activation maximizes the window and paints the background bands, sized to the
    // whole primary screen.
    if (!PrimaAttivazione)
        return;
    PrimaAttivazione = false;
    if (QMdiSubWindow *sub = mdiSubWindow())
        sub->showMaximized();
    tryStep([this] {
        const QSize schermo = QGuiApplication::primaryScreen()->size();
        const int alto = twY(schermo.height());
        const int largo = tw(schermo.width());
        const QColor chiaro(200, 200, 200), scuro(170, 170, 170);
        sfondo_righe(this, alto, largo, chiaro, chiaro, scuro, scuro);
        sfondo_righe(SSPanel1, twY(SSPanel1->height()), largo, chiaro, chiaro, scuro, scuro);
    });
}

void Lista::resizeEvent(QResizeEvent *event)
{
    vb::Form::resizeEvent(event);
    // Before loading ends, the filter boxes and columns Form_Resize reads do not exist yet.
    if (isFormLoaded())
        Form_Resize();
}

void Lista::Form_Resize()
{
    for (int i = 1; i <= NumColonne; ++i)
        tryStep([&] { TDBGrid1->Columns(i - 1).setVisible(Main::instance().statoCol[i - 1].isChecked()); });
    tryStep([this] {
        const QLineEdit &t = Text1[0];
        // The sizes are in twips. For example, a window 9000 high, a panel 660, box height 315 and
        // top 2010 leave 9000 - 400 - 660 - 630 - 2010 = 5300 for the grid.
        const int top = twY(t.y()), alto = twY(t.height());
        const int larghezza = tw(width()) - 200;
        const int altezza = twY(height()) - 400 - twY(SSPanel1->height()) - 2 * alto - top;
        // When the window is too small, this step raises an error inside tryStep and the grid
        // keeps its last geometry.
        if (larghezza <= 0 || altezza <= 0)
            throw VbError(QStringLiteral("Valore della proprietà non valido"), 380);
        TDBGrid1->setGeometry(0, pxY(top + 2 * alto), px(larghezza), pxY(altezza));
    });
    tryStep([this] {
        // Reset and fit stay at the grid's left edge, one above the other beside the filter boxes.
        Command1->move(TDBGrid1->x(), Text1[0].y());
        Command4->move(TDBGrid1->x(), Command1->y() + Command1->height());
    });
    Filtri_TX();
}

// ---- config.cfg -----------------------------------------------------------------------------------

void Lista::carica_I()
{
    QStringList righe;
    try {
        // A missing or unreadable config.cfg leaves the widths and visibility as Form_Load set
        // them.
        righe = vb::ReadAnsiLines(vb::AppFile(QStringLiteral("config.cfg")));
    } catch (const std::exception &) {
        return;
    }
    int r = 0;
    // Two lines per table column, its width and then its visibility. A short file stops at the
    // first missing line, keeping what it read.
    for (int k = 0; k < NumColonne; ++k) {
        if (r >= righe.size())
            return;
        const double larghezza = vb::Val(righe.at(r++));
        // A width the grid cannot take ends the reading, as any other error.
        if (larghezza < 0 || larghezza > 1e7)
            return;
        // The width is rounded half to even, so 1500.5 gives 1500.
        TDBGrid1->Columns(k).setWidth(int(vb::RoundHalfEven(larghezza)));
        if (r >= righe.size())
            return;
        // Any non-zero value shows the column; salva_I writes -1 or 0.
        TDBGrid1->Columns(k).setVisible(vb::Val(righe.at(r++)) != 0);
    }
}

void Lista::salva_I()
{
    QStringList righe;
    for (int k = 0; k < NumColonne; ++k) {
        const vb::GridColumn &c = TDBGrid1->Columns(k);
        // The same pairs carica_I reads: the width, then -1 or 0, for each table column.
        righe << vb::Str(c.Width()) << (c.Visible() ? QStringLiteral("-1") : QStringLiteral("0"));
    }
    vb::WriteAnsiLines(vb::AppFile(QStringLiteral("config.cfg")), righe);
}

// ---- refresh and count ----------------------------------------------------------------------------

void Lista::aggiornaControllato()
{
    // The grid keeps its horizontal scroll across the new query, so the boxes stay over their columns.
    int sinistra = 0;
    tryStep([&] { sinistra = TDBGrid1->LeftCol(); });
    // The requery below saves and restores the same scroll position.
    Data1->refresh();
    tryStep([&] { TDBGrid1->setLeftCol(sinistra); });
}

void Lista::aggiornaControllato(const QString &fonte)
{
    int sinistra = 0;
    tryStep([&] { sinistra = TDBGrid1->LeftCol(); });
    Data1->requery(fonte);
    tryStep([&] { TDBGrid1->setLeftCol(sinistra); });
}

void Lista::Data_refresh()
{
    tryStep([this] { aggiornaControllato(); });
}

void Lista::Data1_Reposition()
{
    // The count reads " 0 Schede" unless a clone reaches a last card. Moving the clone leaves the
    // grid's current card where it is, and recordCount after moveLast counts every card.
    Label2->setText(QStringLiteral(" 0 Schede"));
    tryStep([this] {
        db::Recordset copia = Data1->recordset().clone();
        if (!copia.eof()) {
            copia.moveLast();
            Label2->setText(vb::Str(copia.recordCount()) + QStringLiteral(" Schede"));
        }
    });
}

bool Lista::listaVuota() const
{
    bool vuota = true;
    // A recordset that cannot be read counts as empty.
    tryStep([&] { vuota = Data1->recordset().eof(); });
    return vuota;
}

// ---- column fit -----------------------------------------------------------------------------------

void Lista::Command4_Click()
{
    // Each click switches between mode 1, widths shared by field size, and mode 2, the same widths
    // scaled to the grid; the first click gives 1.
    ModoAdatta = ModoAdatta + 1;
    if (ModoAdatta > 2)
        ModoAdatta = 1;
    const int n = TDBGrid1->Columns().Count();
    std::vector<int> dimensione(size_t(n), 0);
    double totale = 0;
    for (int i = 0; i < n; ++i) {
        tryStep([&] {
            vb::GridColumn &c = TDBGrid1->Columns(i);
            int size = 0;
            tryStep([&] {
                const db::Recordset rs = Data1->recordset();
                const int k = rs.fieldIndex(c.DataField());
                if (k >= 0)
                    size = rs.fieldDef(k).size;
            });
            dimensione[size_t(i)] = size;
            // A column whose field has no defined size, or cannot be found, is hidden. Visible
            // ones add their size clamped to 5..20, so sizes 3, 50 and 10 total 35.
            if (size == 0)
                c.setVisible(false);
            else if (c.Visible())
                totale += std::clamp(size, 5, 20);
        });
    }
    // What a column needs on screen: its heading whole and the longest of its values in the rows shown,
    // with the cell's margins; no fit leaves a column narrower than that (the grid then scrolls sideways).
    std::vector<int> necessaria(size_t(n), 0);
    const QFontMetrics metrica(TDBGrid1->font());
    const int margine = metrica.horizontalAdvance(QStringLiteral("MM"));
    for (int i = 0; i < n; ++i) {
        tryStep([&] {
            vb::GridColumn &c = TDBGrid1->Columns(i);
            if (!c.Visible())
                return;
            int massimo = 0;
            for (int r = 0; r < TDBGrid1->VisibleRows(); ++r) {
                const qint64 segno = TDBGrid1->RowBookmark(r);
                if (segno >= 0)
                    massimo = std::max(massimo, metrica.horizontalAdvance(c.CellText(segno)));
            }
            // The longest value in the visible rows, plus a margin of two M widths, or the
            // heading's width if that is wider.
            necessaria[size_t(i)] = std::max(massimo > 0 ? tw(massimo + margine) : 0, c.HeadingWidth());
        });
    }
    const double larghezzaFinestra = tw(width());
    double somma = 0;
    for (int i = 0; i < n; ++i) {
        tryStep([&] {
            vb::GridColumn &c = TDBGrid1->Columns(i);
            if (!c.Visible() || totale <= 0)
                return;
            // Each column takes its clamped size's share of the window. With a total of 35, a
            // size-20 column in a window 14000 twips wide gets 20 × 14000 / 35 = 8000.
            qint64 w = vb::RoundHalfEven(std::clamp(dimensione[size_t(i)], 5, 20) * larghezzaFinestra / totale);
            // The hidden label measures the caption in the form's font; no column ends narrower
            // than its caption.
            misura->setText(c.Caption());
            misura->adjustSize();
            const int didascalia = tw(misura->width());
            if (didascalia > w)
                w = didascalia;
            w = std::max<qint64>(w, necessaria[size_t(i)]);
            c.setWidth(int(w));
            somma += c.Width();
        });
    }
    if (ModoAdatta == 2 && somma > 0) {
        // The widths are scaled to fill the grid less 500 twips. With a grid of 12000 and widths
        // summing to 23000, the factor is 0.5, though no column goes below what it needs.
        const double fattore = (tw(TDBGrid1->width()) - 500) / somma;
        for (int i = 0; i < n; ++i)
            tryStep([&] {
                vb::GridColumn &c = TDBGrid1->Columns(i);
                if (c.Visible())
                    c.setWidth(std::max(int(vb::RoundHalfEven(c.Width() * fattore)), necessaria[size_t(i)]));
            });
    }
    Filtri_TX();
}

// ---- unloading ------------------------------------------------------------------------------------

void Lista::keyPressEvent(QKeyEvent *event)
{
    // Escape unloads the card window; the list itself stays open.
    if (vb::vbKeyCode(event) == 27) {
        Scheda::unload();
        event->accept();
        return;
    }
    vb::Form::keyPressEvent(event);
}

void Lista::Form_QueryUnload(bool &cancel, int unloadMode)
{
    // The list holds the archive open: while a statement waits for it (a card being saved, the waiting
    // window up), closing it would close the connection under that statement, or under the code that
    // waited. The list closes once the wait is over. (The program's own opening of another archive,
    // whose check of it waited, closes it at once: vb::closingOwnArchive.)
    if (!vb::archiveWaitNotOver() || vb::closingOwnArchive())
        return;
    // The close is cancelled now and tried again with the same mode once the archive wait ends.
    cancel = true;
    vb::afterArchiveWait(this, QStringLiteral("si chiude la lista"), [this, unloadMode] { Unload(unloadMode); });
}

void Lista::Form_Unload(bool &cancel)
{
    Q_UNUSED(cancel);
    // The card may refuse while it holds unsaved edits; the list closes all the same.
    Scheda::unload();
    try {
        // Column settings are saved only when the settings can be written; a failure is shown and
        // the closing goes on.
        if (Globali::impostazioni_scrivibili())
            salva_I();
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
    // The main window stops calling back into this list.
    if (Main *main = Main::existing())
        main->onColonneCambiate = nullptr;
    // The grid is detached from Data1 before Data1 and Data2 close.
    TDBGrid1->setDataSource(nullptr);
    Data1->close();
    Data2->close();
}
