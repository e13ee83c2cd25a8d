/*
 * Lets the user build a table of the selection's cards, preview it, and send it to a printer, a
 * PDF file or a workbook. Double-clicking a column name in List1 adds the column at the same row
 * of three lists: its caption to List4, its field name to List2 and its width weight to List3.
 * Every output reads the columns from these three lists by row index. Each change of columns,
 * printer or orientation redraws the preview sheet Foglio through larghezze, intestazione and
 * riga. The sheet is measured in characters of 120 twips and lines of 240 twips. stampa runs the
 * same steps on a real printer, page after page, and all outputs read the cards from the copy made
 * by copiaSorgente.
 */
#include "list/Xstampa.h"

#include <QDir>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "list/Lista.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/grid.h"
#include "platform/forms/icons.h"
#include "platform/forms/msgbox.h"
#include "platform/db/transaction.h"
#include "platform/runtime/vb.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "common/Lingue.h"

using printing::LineKind;
using printing::Orientation;
using printing::ScaleMode;

namespace {

// Design size of the client area, in twips.
constexpr int kLarghezzaForm = 8025;
constexpr int kAltezzaForm = 6960;

// Converts a design rectangle given in twips to pixels, each coordinate through the factor of its
// own axis.
QRect twips(int left, int top, int width, int height)
{
    return QRect(vb::twipsToPixelsX(left), vb::twipsToPixelsY(top), vb::twipsToPixelsX(width),
                 vb::twipsToPixelsY(height));
}

// Gives the family the printing layer resolves for Arial, at a point size that may be fractional,
// such as 8.25.
QFont arial(double points, bool bold)
{
    QFont f(printing::resolveFontFamily(QStringLiteral("Arial")));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

} // namespace

// Places every control at its design position in twips; the lists, printer box and options are
// filled only in Form_Load.
Xstampa::Xstampa()
{
    setObjectName(QStringLiteral("Xstampa"));
    setWindowTitle(QStringLiteral("Stampa la Selezione...."));
    resize(vb::twipsToPixelsX(kLarghezzaForm), vb::twipsToPixelsY(kAltezzaForm));

    Label1 = new QLabel(QStringLiteral("Seleziona con Doppio click..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twips(135, 75, 2400, 225));
    Label1->setFont(arial(9, true));

    auto lista = [this](const QString &nome, const QRect &r) {
        auto *l = new QListWidget(this);
        l->setObjectName(nome);
        l->setGeometry(r);
        l->setFont(arial(8.25, true));
        vb::setKeepTexts(l);
        return l;
    };
    List1 = lista(QStringLiteral("List1"), twips(105, 300, 2655, 2370));
    List4 = lista(QStringLiteral("List4"), twips(105, 2730, 2655, 2370));
    // Kept in step with List4, off the visible area.
    List2 = lista(QStringLiteral("List2"), twips(9000, 300, 1200, 1200));
    List3 = lista(QStringLiteral("List3"), twips(9000, 1600, 1200, 1200));
    List2->hide();
    List3->hide();
    // Only a double-click adds a column, and List1_DblClick works from List1's current item rather
    // than from the item the signal carries.
    connect(List1, &QListWidget::itemDoubleClicked, this, [this] { List1_DblClick(); });

    Command2 = new QPushButton(QStringLiteral("rimuovi"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(twips(1920, 5145, 840, 255));
    connect(Command2, &QPushButton::clicked, this, &Xstampa::Command2_Click);

    Combo1 = new QComboBox(this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(twips(105, 5505, 2655, 315));
    Combo1->setEditable(false);
    Combo1->installEventFilter(this);
    vb::setKeepTexts(Combo1);
    connect(Combo1, &QComboBox::activated, this, [this] { Combo1_Click(); });

    // Each option's click reaches Option1_MouseUp with the index it is added under; orientamento
    // treats index 1 as landscape and anything else as portrait.
    Option1.setConnector([this](QRadioButton *o, int i) {
        connect(o, &QRadioButton::clicked, this, [this, i] { Option1_MouseUp(i); });
    });
    auto *verticale = new QRadioButton(QStringLiteral("Orientamento Verticale..."), this);
    verticale->setGeometry(twips(120, 5925, 2220, 240));
    auto *orizzontale = new QRadioButton(QStringLiteral("Orientamento Orizzontale..."), this);
    orizzontale->setGeometry(twips(120, 6180, 2220, 240));
    Option1.add(0, verticale);
    Option1.add(1, orizzontale);

    auto bottone = [this](const QString &nome, const QRect &r, vb::ToolIcon figura) {
        auto *b = new QPushButton(this);
        b->setObjectName(nome);
        b->setGeometry(r);
        b->setIcon(vb::toolIcon(figura));
        b->setIconSize(QSize(24, 24));
        b->setToolTip(QStringLiteral("Stampa Selezione..."));
        return b;
    };
    SSCommand6 = bottone(QStringLiteral("SSCommand6"), twips(105, 6480, 600, 420), vb::ToolIcon::Print);
    SSCommand1 = bottone(QStringLiteral("SSCommand1"), twips(795, 6480, 600, 420), vb::ToolIcon::Spreadsheet);
    connect(SSCommand6, &QPushButton::clicked, this, &Xstampa::SSCommand6_Click);
    connect(SSCommand1, &QPushButton::clicked, this, &Xstampa::SSCommand1_Click);

    Base = new QFrame(this);
    Base->setObjectName(QStringLiteral("Base"));
    Base->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Base->setGeometry(twips(2910, 75, 4725, 5340));
    // Foglio lies inside m_vista, which fills the frame's contents; the scroll bars move Foglio to
    // negative offsets, so only the part under m_vista shows.
    m_vista = new QWidget(Base);
    m_vista->setGeometry(Base->contentsRect());
    Foglio = new printing::PreviewSurface(m_vista);
    Foglio->setObjectName(QStringLiteral("Foglio"));
    Foglio->setScaleMode(ScaleMode::Characters);
    Foglio->move(0, 0);

    auto barra = [this](const QString &nome, Qt::Orientation verso) {
        auto *b = new QScrollBar(verso, this);
        b->setObjectName(nome);
        b->setRange(0, 0);
        // Scroll values count hundredths of a character column or line, so a single step moves by
        // one and a page step by five.
        b->setSingleStep(100);
        b->setPageStep(500);
        b->hide();
        return b;
    };
    // Both bars start with an empty range and hidden; Form_Resize gives them a maximum and shows
    // them only when the sheet overflows the view.
    HScroll1 = barra(QStringLiteral("HScroll1"), Qt::Horizontal);
    VScroll1 = barra(QStringLiteral("VScroll1"), Qt::Vertical);
    connect(HScroll1, &QScrollBar::valueChanged, this, &Xstampa::HScroll1_Change);
    connect(VScroll1, &QScrollBar::valueChanged, this, &Xstampa::VScroll1_Change);

    // Hidden flag read by sorgente: a nonzero number makes sorgenteDoppi the source, while 0 means
    // the list's own Data1.
    bidprg = new QLabel(QStringLiteral("0"), this);
    bidprg->setObjectName(QStringLiteral("bidprg"));
    bidprg->hide();

    // msTesto[0] is the title of the message boxes and msTesto[1] the printer message used by
    // avvisoStampante.
    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("ATTENZIONE")},
                                     {1, QStringLiteral("Errore: La Stampante non risponde!")}});
}

// ---- loading and layout -----------------------------------------------------------------------

void Xstampa::Form_Load()
{
    // Colonne is read from row 1, so List1's row r stands for Colonne[r + 1], the index
    // List1_DblClick rebuilds; entry [1] is the caption.
    for (int i = 1; i <= Globali::NumColonneStampa; ++i)
        List1->addItem(Globali::Colonne[i][1]);

    Combo1->addItems(printing::printerNames());
    // The match is exact and case-sensitive; when the current printer is missing, the box keeps
    // the first entry that addItems made current.
    const int corrente =
        Combo1->findText(printing::currentPrinterName(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (corrente >= 0)
        Combo1->setCurrentIndex(corrente);

    // Portrait is checked first so that one option is always set; the options are exclusive, so
    // checking landscape unchecks it.
    Option1[0].setChecked(true);
    if (printing::currentOrientation() == Orientation::Landscape)
        Option1[1].setChecked(true);

    // Translation can lengthen the captions, so adattaDidascalie measures them only after it.
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
    adattaDidascalie();
    vb::centreOnScreen(this);
}

void Xstampa::adattaDidascalie()
{
    // The label and the two options get the width their captions take in this system's fonts; when
    // the column of controls on the left grows past the preview's frame, the frame and the window's
    // right edge move over by as much, so the frame keeps its size.
    int destra = List1->x() + List1->width();
    for (QWidget *w : {static_cast<QWidget *>(Label1), static_cast<QWidget *>(&Option1[0]),
                       static_cast<QWidget *>(&Option1[1])}) {
        w->resize(std::max(w->width(), w->sizeHint().width()), w->height());
        destra = std::max(destra, w->x() + w->width());
    }
    // The design's gap between the lists and the frame.
    const int oltre = destra + vb::twipsToPixelsX(2910 - 2760) - Base->x();
    if (oltre > 0) {
        Base->move(Base->x() + oltre, Base->y());
        resize(width() + oltre, height());
    }
}

void Xstampa::resizeEvent(QResizeEvent *event)
{
    // Form_Resize runs on every resize after the base class has handled the event.
    vb::Form::resizeEvent(event);
    Form_Resize();
}

Orientation Xstampa::orientamento() const
{
    return Option1[1].isChecked() ? Orientation::Landscape : Orientation::Portrait;
}

void Xstampa::Form_Resize()
{
    // The printer of the box and the orientation of the options become the program's own.
    tryStep([this] { printing::setCurrentPrinterName(Combo1->currentText()); });
    tryStep([this] { printing::setCurrentOrientation(orientamento()); });

    // The frame takes the room left at the right and bottom, keeping 400 and 800 twips clear; a
    // window too small for that leaves the frame as it was.
    tryStep([this] {
        const int w = width() - Base->x() - vb::twipsToPixelsX(400);
        const int h = height() - Base->y() - vb::twipsToPixelsY(800);
        if (w > 0 && h > 0) {
            Base->resize(w, h);
            m_vista->setGeometry(Base->contentsRect());
        }
    });

    // Each resize, printer change or orientation change goes back to the sheet's top-left corner.
    Foglio->move(0, 0);
    HScroll1->setValue(0);
    VScroll1->setValue(0);

    // The sheet is the printable area of a page of the chosen printer, at its printed size.
    tryStep([this] {
        // Printable areas are cached per printer name and orientation, so a PrinterSurface is
        // opened only the first time a pair is seen.
        const auto chiave = std::make_pair(Combo1->currentText(), int(orientamento()));
        auto it = m_aree.find(chiave);
        if (it == m_aree.end()) {
            printing::PrinterSurface stampante(chiave.first, orientamento());
            it = m_aree.emplace(chiave, stampante.areaTwips()).first;
        }
        Foglio->setSheetSize(it->second);
    });

    // These are the visible characters and lines; the part of the sheet beyond them, times 100, is
    // the scroll range. For example, a sheet 95 characters wide in a view of 60 gives a horizontal
    // maximum of 3500.
    const double caratteriX = vb::pixelsToTwipsX(m_vista->width()) / 120.0;
    const double righeY = vb::pixelsToTwipsY(m_vista->height()) / 240.0;
    const double oltreX = Foglio->scaleWidth() - caratteriX;
    const double oltreY = Foglio->scaleHeight() - righeY;
    const int scarto = vb::twipsToPixelsX(50);
    if (oltreX > 0) {
        HScroll1->setMaximum(int(oltreX * 100));
        HScroll1->setGeometry(Base->x(), Base->y() + Base->height() + scarto, Base->width(),
                              HScroll1->sizeHint().height());
        HScroll1->show();
    } else {
        HScroll1->hide();
    }
    if (oltreY > 0) {
        VScroll1->setMaximum(int(oltreY * 100));
        VScroll1->setGeometry(Base->x() + Base->width() + scarto, Base->y(), VScroll1->sizeHint().width(),
                              Base->height());
        VScroll1->show();
    } else {
        VScroll1->hide();
    }
}

void Xstampa::HScroll1_Change()
{
    // This turns hundredths back into twips: 3500 is 35 characters, or 4200 twips, and the sheet
    // moves left by that many pixels.
    Foglio->move(-vb::twipsToPixelsX(HScroll1->value() / 100.0 * 120.0), Foglio->y());
}

void Xstampa::VScroll1_Change()
{
    // Same as HScroll1_Change, with lines of 240 twips.
    Foglio->move(Foglio->x(), -vb::twipsToPixelsY(VScroll1->value() / 100.0 * 240.0));
}

bool Xstampa::eventFilter(QObject *watched, QEvent *event)
{
    // The printer is only picked from the drop-down: typed characters are dropped (Tab still moves
    // on to the next control).
    if (watched == Combo1 && event->type() == QEvent::KeyPress) {
        const auto *tasto = static_cast<QKeyEvent *>(event);
        // Only keys that produce text are swallowed, so arrows and other keys without text still
        // reach the box.
        if (!tasto->text().isEmpty() && tasto->key() != Qt::Key_Tab && tasto->key() != Qt::Key_Backtab)
            return true;
    }
    return vb::Form::eventFilter(watched, event);
}

// ---- choosing columns, printer and orientation ------------------------------------------------

void Xstampa::List1_DblClick()
{
    QListWidgetItem *item = List1->currentItem();
    // A double-click with no current item, or on an empty row, adds nothing.
    if (!item || item->text().isEmpty())
        return;
    // The +1 is because Colonne starts at row 1; entry [2] is the field name and [3] the width
    // weight, appended at the same index as the caption.
    const int k = List1->row(item) + 1;
    List4->addItem(item->text());
    List2->addItem(Globali::Colonne[k][2]);
    List3->addItem(Globali::Colonne[k][3]);
    vb::DoEvents();
    stampaPre();
}

void Xstampa::Command2_Click()
{
    // Only a row that is both current and selected is removed, and the same index is taken from
    // all three lists so they stay aligned.
    const int k = List4->currentRow();
    if (k < 0 || !List4->item(k)->isSelected())
        return;
    delete List2->takeItem(k);
    delete List3->takeItem(k);
    delete List4->takeItem(k);
    stampaPre();
    // After a removal, the first remaining row becomes the current one.
    if (List4->count() > 0)
        List4->setCurrentRow(0);
}

void Xstampa::Combo1_Click()
{
    // The preview shows the page of the printer just picked.
    vb::DoEvents();
    // Form_Resize stores the new printer and resizes the sheet before the preview is redrawn on
    // it.
    Form_Resize();
    stampaPre();
}

void Xstampa::Option1_MouseUp(int Index)
{
    // Both options act through orientamento, so the index is not needed.
    Q_UNUSED(Index);
    vb::DoEvents();
    Form_Resize();
    stampaPre();
}

// ---- the table ---------------------------------------------------------------------------------

bool Xstampa::larghezze(double S)
{
    const int n = List3->count();
    double T = 0;
    for (int k = 0; k < n; ++k)
        T += vb::Val(List3->item(k)->text());
    // Weights are read with Val; a total of 0, as with no columns, makes every caller draw and
    // print nothing.
    if (T == 0)
        return false;
    // Example: a sheet 80 characters wide with weights 10, 20 and 30 gives T 60 and f = floor(65 /
    // 60 * 100) / 100 = 1.08. The table then ends at 3 + 64.8 + 2 + 0.5 = 70.3, within 80.
    double f = std::floor((S - 15) / T * 100) / 100;
    // With many columns the blanks between them run the table past the sheet: the widths then shrink
    // so that the last cell's box ends inside the printable width.
    const double spazio = S - 3 - (n - 1) - 0.5;
    // Example: 30 columns of weight 1 on 80 characters first give f 2.16, which would end at 97.3.
    // spazio is then 47.5 and f becomes 1.58, ending at 79.9. A negative spazio gives f 0.
    if (3 + T * f + (n - 1) + 0.5 > S)
        f = std::max(0.0, std::floor(spazio / T * 100) / 100);
    m_w.assign(n, 0);
    m_x.assign(n + 1, 0);
    // Three characters of left margin, and one character between boxes; m_x[n] lies just past the
    // last box.
    m_x[0] = 3;
    for (int k = 0; k < n; ++k) {
        m_w[k] = vb::Val(List3->item(k)->text()) * f;
        m_x[k + 1] = m_x[k] + m_w[k] + 1;
    }
    return true;
}

QString Xstampa::testoCella(const printing::Surface &s, QString testo, int k) const
{
    const qsizetype lunghezza = testo.size();
    // Characters are chopped until the text plus one unit fits its column, and a cut text then
    // ends with a dot.
    while (!testo.isEmpty() && s.textWidth(testo) + 1 > m_w[k])
        testo.chop(1);
    if (testo.size() < lunghezza)
        testo += QLatin1Char('.');
    return testo;
}

void Xstampa::intestazione(printing::Surface &s)
{
    const double y = 2;
    s.setFontName(QStringLiteral("arial"));
    s.setFontBold(true);
    s.setFontSize(11);
    for (size_t k = 0; k < m_w.size(); ++k) {
        const double x1 = m_x[k] - 0.5, x2 = m_x[k] + m_w[k] + 0.5;
        // A grey filled box is drawn first, then a black border of width 2 over it.
        s.line(x1, y - 0.5, x2, y + 1.5, QColor(192, 192, 192), LineKind::FilledBox);
        s.setDrawWidth(2);
        s.line(x1, y - 0.5, x2, y + 1.5, Qt::black, LineKind::Box);
        s.drawText(m_x[k], y, testoCella(s, List4->item(int(k))->text(), int(k)));
    }
    // After the header, the card rows are drawn in 8-point regular text.
    s.setFontSize(8);
    s.setFontBold(false);
}

std::vector<Xstampa::Colonna> Xstampa::colonne(const db::Recordset &rs) const
{
    // Built once per pass: posizione is the field's index in the recordset, looked up only when
    // there is one, and casella is the list's code box for coded fields.
    std::vector<Colonna> out(m_w.size());
    for (size_t k = 0; k < out.size(); ++k) {
        Colonna &c = out[k];
        c.campo = List2->item(int(k))->text();
        if (!rs.isNull())
            tryStep([&] { c.posizione = rs.fieldIndex(c.campo); });
        const QString nome = c.campo.toLower();
        // occupazione uses code box 4 and paese box 6; -1 prints the value as it is. Dai_V uses
        // the same mapping.
        c.casella = nome == u"occupazione" ? 4 : (nome == u"paese" ? 6 : -1);
    }
    return out;
}

void Xstampa::riga(printing::Surface &s, double y, const db::Recordset &rs, const std::vector<Colonna> &colonne)
{
    s.setDrawWidth(1);
    // The row's fields read together, without the card's other fields; should that fail, each field is
    // read alone, and one that cannot be read leaves its cell empty.
    std::vector<int> posizioni;
    for (const Colonna &c : colonne)
        if (c.posizione >= 0)
            posizioni.push_back(c.posizione);
    QVariantList valori;
    if (!posizioni.empty()) {
        try {
            valori = rs.values(posizioni);
        } catch (const std::exception &) {
            valori.clear();
        }
    }
    // valori holds only the columns that have a position, in order, so letto advances only for
    // those; values a short or failed batch did not give are read one by one.
    qsizetype letto = 0;
    for (size_t k = 0; k < m_w.size(); ++k) {
        // Each cell's box is one line high, from y to y + 1.
        s.line(m_x[k] - 0.5, y, m_x[k] + m_w[k] + 0.5, y + 1, Qt::black, LineKind::Box);
        const Colonna &c = colonne[k];
        QString testo;
        if (c.posizione >= 0) {
            if (letto < valori.size())
                tryStep([&] { testo = nomeCodice(valori.at(letto), c.casella); });
            else
                tryStep([&] { testo = nomeCodice(rs.value(c.posizione), c.casella); });
            ++letto;
        }
        s.drawText(m_x[k], y + 0.1, testoCella(s, testo, int(k)));
    }
}

void Xstampa::pieDiPagina(printing::Surface &s, double y, int pagina)
{
    s.setFontSize(8);
    const QString testo = QStringLiteral("pag. ") + QString::number(pagina);
    // The page number is centred on the sheet's width.
    s.drawText((s.scaleWidth() - s.textWidth(testo)) / 2, y, testo);
}

db::DataControl *Xstampa::sorgente() const
{
    // bidprg chooses the source; without it, and with no list open, there is no source and nothing
    // is read.
    if (vb::Val(bidprg->text()) != 0)
        return sorgenteDoppi.data();
    if (Lista *lista = Lista::existing())
        return lista->Data1;
    return nullptr;
}

db::Recordset Xstampa::copiaSorgente() const
{
    // The copy stays null when there is no source or its recordset is null; every caller's loop
    // checks isNull first.
    db::DataControl *sorgente = this->sorgente();
    db::Recordset copia;
    if (sorgente)
        tryStep([&] {
            const db::Recordset rs = sorgente->recordset();
            if (!rs.isNull())
                copia = rs.clone();
        });
    return copia;
}

QString Xstampa::Dai_V(const QVariant &Valore, const QString &campo)
{
    const QString nome = campo.toLower();
    return nomeCodice(Valore, nome == u"occupazione" ? 4 : (nome == u"paese" ? 6 : -1));
}

QString Xstampa::nomeCodice(const QVariant &Valore, int casella)
{
    // Coded values become the text of the list's code box at that index; for example, code 3 of
    // paese shows item 3 of Combo1[6]. Uncoded, null or invalid values, or an absent list, give
    // the plain text.
    QString risultato = vb::plainText(Valore);
    if (casella < 0 || Valore.isNull() || !Valore.isValid())
        return risultato;
    tryStep([&] {
        Lista *lista = Lista::existing();
        if (!lista)
            return;
        const QComboBox &codici = lista->Combo1[casella];
        // A text code goes through CInt of the string and any other value through its double, so
        // "3" and 3.0 both select item 3.
        const int k = Valore.typeId() == QMetaType::QString ? vb::CInt(Valore.toString())
                                                             : vb::CInt(Valore.toDouble());
        // A code the box does not hold keeps its own text.
        if (k >= 0 && k < codici.count())
            risultato = codici.itemText(k);
    });
    return risultato;
}

void Xstampa::stampaPre()
{
    tryStep([this] {
        Foglio->setScaleMode(ScaleMode::Characters);
        // With no column weights the preview keeps what it last drew.
        if (!larghezze(Foglio->scaleWidth()))
            return;
        Foglio->cls();
        intestazione(*Foglio);
        db::Recordset rs = copiaSorgente();
        const std::vector<Colonna> cc = colonne(rs);
        double y = 3;
        while (!rs.isNull() && !rs.eof()) {
            y += 1;
            riga(*Foglio, y, rs, cc);
            if (y + 5 > Foglio->scaleHeight())
                break;
            // A failing moveNext ends the preview with the rows drawn so far.
            if (!tryStep([&] { rs.moveNext(); }))
                break;
        }
    });
}

// ---- printing ----------------------------------------------------------------------------------

void Xstampa::avvisoStampante(const QString &descrizione, bool pdf)
{
    // A PDF file that cannot be written is named to the user; a printer gets the window's own message.
    vb::MsgBox(pdf ? descrizione : msTesto[1].text(), vb::vbOKOnly, msTesto[0].text());
}

// Returns false only after a VbError, once the document is dropped and the user warned; with no
// column weights it returns true without drawing.
bool Xstampa::stampa(printing::PrinterSurface &stampante)
{
    stampante.setScaleMode(ScaleMode::Characters);
    if (!larghezze(stampante.scaleWidth()))
        return true;
    try {
        int pagina = 1;
        intestazione(stampante);
        double y = 3;
        db::Recordset rs = copiaSorgente();
        const std::vector<Colonna> cc = colonne(rs);
        // The cards of a page are read under one lock of the archive instead of taking and checking it
        // for every card; it is let go between pages, so that another copy may write meanwhile.
        db::Database archivio;
        // A database is taken only from a real source whose copy is not null, and leggiPagina
        // takes a lock only when that database is open.
        if (db::DataControl *d = sorgente(); d && !rs.isNull())
            archivio = d->database();
        std::optional<db::ReadTransaction> lettura;
        const auto leggiPagina = [&] {
            // The previous page's lock is released before a new one is taken, so two are never
            // held at once.
            lettura.reset();
            if (archivio.isOpen())
                lettura.emplace(archivio);
        };
        leggiPagina();
        // A full page is closed only when another card follows, so the last page is never one
        // holding the header alone.
        bool pienaPagina = false;
        while (!rs.isNull() && !rs.eof()) {
            if (pienaPagina) {
                pieDiPagina(stampante, y + 2, pagina);
                // The page's lock is released before the page is sent, and a new one is taken for
                // the next page.
                lettura.reset();
                stampante.newPage();
                leggiPagina();
                ++pagina;
                intestazione(stampante);
                y = 3;
                pienaPagina = false;
            }
            y += 1;
            riga(stampante, y, rs, cc);
            if (y + 6 > stampante.scaleHeight())
                pienaPagina = true;
            if (!tryStep([&] { rs.moveNext(); }))
                break;
        }
        pieDiPagina(stampante, y + 2, pagina);
        // The last page's footer is drawn and the lock released before the document ends.
        lettura.reset();
        stampante.endDoc();
        return true;
    } catch (const VbError &e) {
        stampante.killDoc();
        avvisoStampante(e.description(), stampante.isPdf());
        return false;
    }
}

void Xstampa::SSCommand6_Click()
{
    const QString nome = Combo1->currentText();
    // Whether the output is a PDF is decided by the printer's name before the printer is opened.
    const bool pdf = printing::isPdfPrinter(nome);
    std::unique_ptr<printing::PrinterSurface> stampante;
    try {
        stampante = std::make_unique<printing::PrinterSurface>(nome, orientamento());
        stampante->setDocumentName(windowTitle());
        stampante->setScaleMode(ScaleMode::Characters);
        // With no column weights nothing is printed and no file is asked for.
        if (!larghezze(stampante->scaleWidth()))
            return;
    } catch (const VbError &e) {
        avvisoStampante(e.description(), pdf);
        return;
    }
    if (pdf) {
        vb::CommonDialog dialogo;
        dialogo.Filter = QStringLiteral("File PDF (*.pdf)|*.pdf");
        dialogo.FilterIndex = 1;
        dialogo.Flags = vb::cdlOFNOverwritePrompt | vb::cdlOFNPathMustExist | vb::cdlOFNHideReadOnly;
        // Cancelling the dialog leaves without printing.
        if (!dialogo.ShowSave(this))
            return;
        QString file = dialogo.FileName;
        // The check is case-insensitive, so "x.PDF" keeps its name and "x" becomes "x.pdf".
        if (!file.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
            file += QStringLiteral(".pdf");
        stampante->setPdfPath(file);
    }
    vb::HourGlass attesa(this);
    // stampa has already told the user of any failure, so its result is not needed here.
    stampa(*stampante);
}

// ---- workbook export ---------------------------------------------------------------------------

void Xstampa::SSCommand1_Click()
{
    vb::HourGlass attesa(this);
    Globali::consegna_foglio(
        [this](xl::Workbook &cartella) {
            // Row 1 holds the captions, one sheet column per List4 entry, and each card takes a
            // row from 2 on.
            xl::Worksheet &foglio = cartella.activeSheet();
            const int n = List4->count();
            for (int j = 1; j <= n; ++j)
                foglio.setValue(1, j, List4->item(j - 1)->text());
            if (n > 0)
                foglio.range(1, 1, 1, n).setFill(8).setBold(true);

            db::Recordset rs = copiaSorgente();
            for (int r = 2; !rs.isNull() && !rs.eof(); ++r) {
                for (int j = 1; j <= n; ++j) {
                    const QString campo = List2->item(j - 1)->text();
                    QVariant valore;
                    // Values are read by field name; a failed read leaves valore empty and the row
                    // goes on.
                    tryStep([&] { valore = rs.value(campo); });
                    const QString testo = Dai_V(valore, campo);
                    // Numbers shown as stored stay numbers on the sheet; every other text stays a text
                    // (a postal code keeps its leading zeros).
                    if (vb::isNumber(valore) && testo == vb::plainText(valore))
                        foglio.setValue(r, j, valore.toDouble());
                    else
                        foglio.setValue(r, j, testo);
                }
                // A failing moveNext ends the export with the rows written so far.
                if (!tryStep([&] { rs.moveNext(); }))
                    break;
            }
            // Columns are fitted only when there is at least one.
            if (n > 0)
                foglio.autoFitColumns(1, n);
            foglio.select(foglio.range(QStringLiteral("A1")));
        },
        QStringLiteral("Selezione"), msTesto[0].text());
}
