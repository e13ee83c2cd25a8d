/*
 * Shows the structure census held in tempz.mdb's Dati table in a read-only grid, drawing rows of
 * tipo 2 as section heads. Construction only lays out the controls. Form_Load then builds the
 * thirteen columns, binds the grid to the table, translates the window and widens the columns to
 * their text. A double-click on a counted row posts message 12, whose handler sends that row's
 * stored filter, limited by DataConteggio, to the open list. "Excel" copies the table into a
 * worksheet, and "Fine" or Esc clears the list's filter and closes the view.
 */
#include "stats/Vdati.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScreen>

#include "list/Lista.h"
#include "platform/forms/forms_util.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/vb.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "stats/Temporanei.h"

using namespace Globali;

namespace {

// Form_Resize reuses the grid's x as the right margin too, so both sides match.
constexpr int kMargine = 8;  // the grid's left offset, in pixels

// Position i here is grid column i, and each campo must name a field of tempz's Dati table; the
// empty title of the first column is never translated.
const struct {
    const char *campo;
    const char *titolo;
} kColonne[] = {
    {"testo", ""},
    {"l3", "Deleg. Gruppo"}, {"l4", "Deleg. Equipe"}, {"l5", "Deleg. Generale"},
    {"l6", "Coord."},        {"l7", "Coord.Gen"},     {"to", "Totale"},
    {"xl3", "Deleg. Gruppo"}, {"xl4", "Deleg. Equipe"}, {"xl5", "Deleg. Generale"},
    {"xl6", "Coord."},        {"xl7", "Coord.Gen"},     {"xto", "Totale"},
};

// tipo 2 marks a section head: it is drawn highlighted, and a double-click on it does nothing.
bool testa(const db::Recordset &rs) { return rs.value(QStringLiteral("tipo")).toInt() == 2; }

}  // namespace

Vdati::Vdati()
{
    setObjectName(QStringLiteral("Vdati"));
    setWindowTitle(QStringLiteral("Censimenti della Struttura..."));
    resize(1000, 640);

    baseX = new QWidget(this);
    baseX->setObjectName(QStringLiteral("baseX"));
    baseX->setGeometry(kMargine, 6, 700, 24);
    Detto = new QLabel(baseX);
    Detto->setObjectName(QStringLiteral("Detto"));
    Detto->setGeometry(4, 2, 690, 20);
    vb::setKeepTexts(Detto);  // the filter description, already in the user's language

    Command1 = new QPushButton(QStringLiteral("Excel"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(kMargine, 590, 110, 32);
    Command2 = new QPushButton(QStringLiteral("Fine"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(kMargine + 120, 590, 110, 32);

    Label1 = new QLabel(QStringLiteral("Label1"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont arial(QStringLiteral("Arial"));
    arial.setBold(true);
    Label1->setFont(arial);
    Label1->hide();
    vb::setKeepTexts(Label1);

    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    TDBGrid1 = new vb::DataGrid(this);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    TDBGrid1->setGeometry(kMargine, 36, 980, 544);
    TDBGrid1->setMultiSelect(vb::dbgMultiSelectNone);
    TDBGrid1->setAllowUpdate(false);
    TDBGrid1->setAllowDelete(false);
    // Its headings are translated as they are set.
    vb::setKeepTexts(TDBGrid1);

    connect(Command1, &QPushButton::clicked, this, &Vdati::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Vdati::Command2_Click);
    connect(TDBGrid1, &vb::DataGrid::DblClick, this, &Vdati::TDBGrid1_DblClick);
    connect(TDBGrid1, &vb::DataGrid::PostEvent, this, &Vdati::TDBGrid1_PostEvent);
    // The grid asks for each row's style by bookmark, and FetchRowStyle answers it.
    TDBGrid1->setRowStyleHook([this](qint64 bookmark, vb::DataGrid::RowStyle &style) {
        TDBGrid1_FetchRowStyle(bookmark, style);
    });
}

void Vdati::Form_Load()
{
    // 1
    if (!DescrFiltro.isEmpty()) {
        Detto->setText(DescrFiltro);
        baseX->show();
    } else {
        baseX->hide();
    }
    // 2: 200 twips narrower than the screen, centred
    if (QScreen *schermo = QGuiApplication::primaryScreen()) {
        const QRect area = schermo->availableGeometry();
        // The width never falls below 200 pixels, whatever the screen reports.
        resize(std::max(area.width() - vb::twipsToPixelsX(200), 200), height());
    }
    vb::centreOnScreen(this);
    // 3, 4
    QFont f = Label1->font();
    f.setPointSize(10);
    Label1->setFont(f);
    // ItemSelected is the style of section heads; the hidden Label1 only lends it its 10-point
    // bold Arial.
    ItemSelected.backColor = QColor(255, 255, 0);
    ItemSelected.foreColor = QColor(0, 0, 255);
    ItemSelected.font = Label1->font();
    ItemSelected.hasFont = true;
    // 5
    TDBGrid1->setHeadLines(2);
    for (int i = 0; i < int(std::size(kColonne)); ++i) {
        vb::GridColumn &c = TDBGrid1->Columns().Add(i);
        c.setDataField(QString::fromLatin1(kColonne[i].campo));
        const QString titolo = QString::fromLatin1(kColonne[i].titolo);
        c.setCaption(titolo.isEmpty() ? titolo : Lingue::traduci_testo(titolo));
        // Widths are in twips, and allargaColonne only ever enlarges them.
        c.setWidth(i == 0 ? 1500 : 880);
        c.setAlignment(i == 0 ? vb::dbgGeneral : vb::dbgRight);
        c.setLocked(true);
    }
    // 6
    Data1->setDatabaseName(Temporanei::percorso_tempz());
    Data1->setRecordSource(QStringLiteral("select * from dati"));
    TDBGrid1->setDataSource(Data1);
    // A table that cannot be read leaves the grid empty, but the window still opens.
    tryStep([this] { Data1->refresh(); });
    Form_Resize();
    // 7
    tryStep([this] { Lingue::traduci_form(this, FileLingua); });
    // Runs after the translation, so the translated headings are the ones measured.
    allargaColonne();
}

void Vdati::allargaColonne()
{
    // The design widths suit a narrower font than this platform's: a column whose labels (the section
    // heads in bold) or heading words would be cut is widened to fit them.
    QFont grassetto = ItemSelected.font;
    grassetto.setBold(true);
    const QFontMetrics normale(TDBGrid1->font()), forte(grassetto);
    const QFontMetrics testata(TDBGrid1->horizontalHeader()->font());
    QAbstractItemModel *m = TDBGrid1->model();
    for (int i = 0; m && i < int(std::size(kColonne)); ++i) {
        vb::GridColumn &c = TDBGrid1->Columns()(i);
        int serve = 0;
        // Headings span two lines, so each word must fit the column on its own rather than the
        // whole caption.
        for (const QString &parola : c.Caption().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            serve = std::max(serve, testata.horizontalAdvance(parola));
        if (i == 0) {
            // Only the first column's labels are measured, both plain and bold because any row may
            // be a section head; 12 pixels of padding are added below.
            for (int r = 0; r < m->rowCount(); ++r) {
                const QString testo = m->index(r, 0).data().toString();
                serve = std::max({serve, normale.horizontalAdvance(testo), forte.horizontalAdvance(testo)});
            }
        }
        const int twips = vb::pixelsToTwipsX(serve + 12);
        if (twips > c.Width())
            c.setWidth(twips);
    }
}

void Vdati::resizeEvent(QResizeEvent *event)
{
    vb::Form::resizeEvent(event);
    Form_Resize();
}

void Vdati::Form_Resize()
{
    // Equal margins on both sides; never a negative width.
    TDBGrid1->resize(std::max(0, width() - 2 * TDBGrid1->x()), TDBGrid1->height());
}

void Vdati::TDBGrid1_FetchRowStyle(qint64 bookmark, vb::DataGrid::RowStyle &RowStyle)
{
    bool sezione = false;
    tryStep([&] {
        // A clone is positioned at the bookmark, so the grid's own current row does not move while
        // rows are styled.
        db::Recordset copia = Data1->recordset().clone();
        copia.setBookmark(bookmark);
        sezione = testa(copia);
    });
    if (sezione)
        RowStyle = ItemSelected;
}

// ---- drill-down -----------------------------------------------------------------------------------

void Vdati::TDBGrid1_DblClick() { TDBGrid1->PostMsg(12); }

void Vdati::TDBGrid1_PostEvent(int MsgId)
{
    if (MsgId != 12)
        return;
    db::Recordset rs = Data1->recordset();
    QString filtro;
    try {
        // An empty recordset, no current row, a section head or a read error gives no drill-down.
        if (rs.isNull() || rs.eof() || rs.bof() || testa(rs))
            return;
        filtro = rs.value(QStringLiteral("filtro")).toString();
    } catch (const std::exception &) {
        return;
    }
    // The list closed meanwhile: there is nothing to show the cards in.
    Lista *lista = Lista::existing();
    if (!lista)
        return;
    // Only cards entered by DataConteggio are shown, the date written day-month-year for
    // datevalue; the stored filter must end in a condition that " and" can follow.
    const QString limite = QStringLiteral(" and dataing <= datevalue(\"") + vb::FormatDMY(DataConteggio) +
                           QStringLiteral("\")");
    lista->Data1->setRecordSource(QStringLiteral("select * from SCHEDAP ") + filtro + limite);
    lista->Data_refresh();
}

// ---- "Fine" -----------------------------------------------------------------------------------------

void Vdati::keyPressEvent(QKeyEvent *event)
{
    // Esc is "Fine": the list gets its own filter back and the view closes.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Command2_Click();
        return;
    }
    vb::Form::keyPressEvent(event);
}

void Vdati::Command2_Click()
{
    // An empty filter gives the list back its own filter; the view closes even when the list is
    // gone.
    if (Lista *lista = Lista::existing())
        lista->filtro(QString());
    Unload();
}

// ---- "Excel" ----------------------------------------------------------------------------------------

void Vdati::Command1_Click()
{
    vb::HourGlass attesa(this);
    // 13 when the field count cannot be read: the 15 fields of Dati less tipo and filtro, columns
    // A to M.
    int ultima = 13;
    tryStep([&] { ultima = Data1->recordset().fieldCount() - 2; });  // tipo and filtro left out
    // From here on a step that fails is left out and the next one runs; only a workbook that cannot be
    // written is reported.
    consegna_foglio(
        [&](xl::Workbook &cartella) {
            xl::Worksheet &foglio = cartella.activeSheet();
            tryStep([&] {
                xl::Style destra;
                destra.hAlign = xl::HAlign::Right;
                destra.vAlign = xl::VAlign::Bottom;
                destra.wrap = false;
                foglio.range(QStringLiteral("B:M")).apply(destra);
            });
            tryStep([&] { foglio.range(QStringLiteral("A:A")).setColumnWidth(20); });
            // Twelve two-line headings fill rows 2 and 3, columns B to M (2 + j).
            const char *intestazione[][2] = {
                {"Deleg.", "Gruppo"}, {"Deleg.", "Equipe"}, {"Deleg.", "Generale"}, {"Coord.", ""},
                {"Coord.", "Generale"}, {"Totale", "Generale"}, {"Deleg.", "Gruppo"}, {"Deleg.", "Equipe"},
                {"Deleg.", "Generale"}, {"Coord.", ""}, {"Coord.", "Generale"}, {"Totale", ""},
            };
            for (int j = 0; j < 12; ++j)
                for (int r = 0; r < 2; ++r)
                    tryStep([&] {
                        const QString t = QString::fromLatin1(intestazione[j][r]);
                        foglio.setValue(2 + r, 2 + j, t.isEmpty() ? t : Lingue::traduci_testo(t));
                    });
            tryStep([&] { foglio.range(QStringLiteral("B2:M3")).setFill(6).setBold(true); });

            db::Recordset rs;
            tryStep([&] { rs = Data1->recordset().clone(); });
            // Data starts on row 4, one worksheet row per record.
            for (int riga = 4; !rs.isNull() && !rs.eof(); ++riga) {
                bool contata = true;
                tryStep([&] { contata = rs.value(QStringLiteral("tipo")).toInt() == 1; });
                if (!contata)
                    tryStep([&] { foglio.range(riga, 1, riga, ultima).setFill(6).setBold(true); });
                tryStep([&] { foglio.setValue(riga, 1, rs.value(0).toString()); });
                // B to G the counts, H to M the shares: the percentage text without its "%", over 100.
                for (int j = 1; j <= 12; ++j)
                    tryStep([&] {
                        const QVariant v = rs.value(j);
                        if (v.isNull())
                            return;
                        const QString t = v.toString();
                        // Example: a share of "25%" becomes Val("25") / 100 = 0.25, which the
                        // Percent style on H:M shows as 25%; counts in B to G go through Val
                        // unchanged.
                        foglio.setValue(riga, 1 + j, j <= 6 ? vb::Val(t) : vb::Val(vb::Left(t, t.size() - 1)) / 100);
                    });
                // A move that fails ends the loop; otherwise the same record would be written
                // again forever.
                if (!tryStep([&] { rs.moveNext(); }))
                    break;
            }
            tryStep([&] { foglio.range(QStringLiteral("H:M")).setStyle(QStringLiteral("Percent")); });
            tryStep([&] { foglio.autoFitColumns(1, 26); });
            // The filter description goes into A1 last, above the headings.
            tryStep([&] { foglio.setValue(1, 1, DescrFiltro); });
            foglio.select(foglio.range(QStringLiteral("A1")));
        },
        QStringLiteral("Censimento"), QStringLiteral("ATTENZIONE"));
}
