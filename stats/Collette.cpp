/*
 * Works out the collections per country for a chosen council. The structure cards (tipo = 1) of
 * the open archive that belong to the council are counted per country code. The counts go into the
 * DATI table of a collections database, and the grid shows those countries with their member
 * counts beside an amount the user types. The council list and the choice between "PER Prima
 * Istanza" and "PER Consigli" set the SQL condition on consiglio, and either choice reruns the
 * count. Totals (members times amount) and their quarters fill the read-only boxes after each
 * count and on "Ri - Calcola", and the Excel button writes the grid and those totals to a sheet.
 * Form_Load opens the collections database on Data2 and loads the country names into the hidden
 * List1, which memorizza and adattaColonne read.
 */
#include "stats/Collette.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include "list/Lista.h"
#include "platform/db/transaction.h"
#include "platform/forms/controls.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "platform/xlsx/xlsx.h"
#include "common/CodiciConsiglio.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "stats/Temporanei.h"

namespace {

// Used wherever the grid must show no country: on opening, when the council has no structure card,
// and after a failed count.
const QString kNessunPaese = QStringLiteral("select * from DATI where npaese = -1");

// A number field's value; 0 when it is empty.
double numero(const QVariant &v)
{
    // A null or missing value counts as 0, so a card with no country is counted under code 0 and a
    // row with no amount adds nothing to the totals.
    return (v.isValid() && !v.isNull()) ? v.toDouble() : 0;
}

}  // namespace

// Lays out the controls at fixed design sizes; grid column widths are in twips, and adattaColonne
// widens the window once Form_Load has loaded the country names.
Collette::Collette()
{
    setObjectName(QStringLiteral("Collette"));
    setCaption(QStringLiteral("Collette"));
    setFixedSize(540, 470);

    // Each total box is right-aligned and read-only, and only mostraTotale writes to it.
    auto casella = [](QWidget *dove, const char *nome, const QRect &r) {
        auto *t = vb::placeControl<QLineEdit>(dove, nome, r);
        t->setAlignment(Qt::AlignRight);
        t->setReadOnly(true);
        vb::setKeepTexts(t);
        return t;
    };

    Label1.add(8, vb::placeLabel(this, "Label1", QStringLiteral("Seleziona Consigli:"), QRect(10, 10, 200, 20)));
    TEXT17 = vb::placeControl<QComboBox>(this, "TEXT17", QRect(10, 32, 250, 28));
    // An archive holds thousands of councils: the drop-down shows a scrolling page of them, not a list
    // as tall as the screen.
    TEXT17->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    TEXT17->setMaxVisibleItems(20);
    vb::setKeepTexts(TEXT17);
    Combo1 = vb::placeControl<QComboBox>(this, "Combo1", QRect(270, 32, 180, 28));

    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    Data2 = new db::DataControl(this);
    Data2->setObjectName(QStringLiteral("Data2"));

    TDBGrid1 = vb::placeControl<vb::DataGrid>(this, "TDBGrid1", QRect(10, 70, 300, 340));
    const struct {
        const char *titolo, *campo;
        bool bloccata;
    } colonne[] = {{"Paese", "Paese", true}, {"Membri", "numero", true}, {"Colletta", "importo", false}};
    for (int i = 0; i < 3; ++i) {
        vb::GridColumn &c = TDBGrid1->Columns().Add(i);
        c.setCaption(QString::fromUtf8(colonne[i].titolo));
        c.setDataField(QString::fromUtf8(colonne[i].campo));
        c.setLocked(colonne[i].bloccata);
        c.setWidth(i == 0 ? 1900 : 1100);
    }
    TDBGrid1->Columns(2).setNumberFormat(QStringLiteral("#,##0"));
    TDBGrid1->setMultiSelect(vb::dbgMultiSelectNone);
    TDBGrid1->setAllowUpdate(true);
    TDBGrid1->setDataSource(Data2);

    Frame1 = new QGroupBox(QStringLiteral("Totale Collette Consiglio"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(320, 70, 210, 220);
    Label2 = vb::placeLabel(Frame1, "Label2", QStringLiteral("Totale:"), QRect(8, 34, 60, 24));
    sidbEdit1 = casella(Frame1, "sidbEdit1", QRect(70, 32, 130, 26));
    Label3 = vb::placeLabel(Frame1, "Label3", QStringLiteral("1/4"), QRect(8, 68, 60, 24));
    sidbEdit2 = casella(Frame1, "sidbEdit2", QRect(70, 66, 130, 26));
    Label4 = vb::placeLabel(Frame1, "Label4", QStringLiteral("2/4"), QRect(8, 102, 60, 24));
    sidbEdit3 = casella(Frame1, "sidbEdit3", QRect(70, 100, 130, 26));
    Label5 = vb::placeLabel(Frame1, "Label5", QStringLiteral("3/4"), QRect(8, 136, 60, 24));
    sidbEdit4 = casella(Frame1, "sidbEdit4", QRect(70, 134, 130, 26));
    Command1 = vb::placeButton(Frame1, "Command1", QStringLiteral("Ri - Calcola"), QRect(70, 176, 130, 28));

    Vai = new QProgressBar(this);
    Vai->setObjectName(QStringLiteral("Vai"));
    Vai->setGeometry(10, 420, 300, 18);
    // The bar keeps the range 0..1 until a count sets it to the number of cards.
    Vai->setRange(0, 1);
    Vai->setTextVisible(false);
    SSCommand1 = vb::placeButton(this, "SSCommand1", QStringLiteral("EXCEL"), QRect(320, 300, 100, 32));
    SSCommand1->setToolTip(QStringLiteral("Esporta in Excel"));
    Command2 = vb::placeButton(this, "Command2", QStringLiteral("Chiudi"), QRect(430, 420, 100, 28));

    // A hidden store of country names read by position: item 0 is empty and the names follow in
    // codigo order, and memorizza reads the item whose position equals a card's country code.
    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->hide();
    vb::setKeepTexts(List1);

    // TEXT17 answers only a user's choice (activated), while Combo1 answers any index change; both
    // end in TEXT17_Click, which recounts the chosen council.
    connect(TEXT17, &QComboBox::activated, this, &Collette::TEXT17_Click);
    connect(Combo1, &QComboBox::currentIndexChanged, this, &Collette::Combo1_Click);
    connect(Command1, &QPushButton::clicked, this, &Collette::Command1_Click);
    connect(SSCommand1, &QPushButton::clicked, this, &Collette::SSCommand1_Click);
    connect(Command2, &QPushButton::clicked, this, &Collette::Command2_Click);
}

// The collections database the window counts into: the program folder's, kept from one use to the
// next. When that one cannot be made or written (the program installed by another user), the user is
// told once why, and the counts go into a copy of the user's own, in a folder of its own that goes
// with the window (a copy of the program folder's database when there is one, with its amounts), so
// that the totals are still worked out.
QString Collette::databaseColle()
{
    const QString colle = vb::AppFile(QStringLiteral("lingua/colle.mdb"));
    QString perche;
    try {
        Temporanei::crea_colle(colle);
        // A database that could be made but not written still sends the counts to the copy, with
        // the refusal as the reason.
        if (const QString rifiuto = db::writeRefusal(colle); !rifiuto.isEmpty())
            perche = Lingue::traduci_testo(QStringLiteral("Impossibile scrivere il file di lavoro '%1': %2."))
                         .arg(QDir::toNativeSeparators(colle), rifiuto);
    } catch (const VbError &e) {
        perche = e.description();
    }
    if (perche.isEmpty())
        return colle;
    m_copia = std::make_unique<QTemporaryDir>();
    // Without a temporary folder there is nowhere to count, so the first reason becomes the error
    // Form_Load shows.
    if (!m_copia->isValid())
        throw VbError(perche, vb::ErrPathFileAccess);
    const QString copia = m_copia->filePath(QStringLiteral("colle.mdb"));
    // The copy is set to owner read-write so that it can be written even when the program folder's
    // file could not.
    if (vb::FileExists(colle) && QFile::copy(colle, copia))
        QFile::setPermissions(copia, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    else
        Temporanei::crea_colle(copia);
    vb::MsgBox(perche + QStringLiteral("\n")
                   + Lingue::traduci_testo(QStringLiteral("Le collette sono calcolate in una copia che vale finché la "
                                                          "finestra resta aperta: gli importi scritti non saranno "
                                                          "conservati.")),
               vb::vbExclamation);
    return copia;
}

void Collette::Form_Unload(bool &cancel)
{
    Q_UNUSED(cancel);
    // The copy goes with the window, once nothing holds it.
    if (m_copia) {
        Data2->close();
        m_copia.reset();
    }
}

void Collette::Form_Load()
{
    try {
        // A failure to set up the collections database is shown, and the load goes on.
        const QString colle = databaseColle();
        Data2->setDatabaseName(colle);
        Data2->setRecordSource(kNessunPaese);
        Data2->refresh();
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }

    // Country names by code.
    List1->addItem(QString());
    tryStep([this] {
        Data1->setDatabaseName(Globali::FileLingua);
        Data1->setRecordSource(QStringLiteral("select * from paesi order by codigo"));
        Data1->refresh();
        for (db::Recordset rs = Data1->recordset(); !rs.eof(); rs.moveNext())
            List1->addItem(rs.value(QStringLiteral("pais")).toString());
    });

    // Adding the first item fires Combo1's index change and so TEXT17_Click, which returns at once
    // because TEXT17 has no items yet.
    Combo1->addItem(QStringLiteral("PER Prima Istanza"));  // selected: a count of nothing
    Combo1->addItem(QStringLiteral("PER Consigli"));
    vb::centreOnScreen(this);
    TEXT17->addItem(QString());
    for (int i = 1; i <= Globali::NumConsigli; ++i)
        TEXT17->addItem(Globali::Consigli[i]);
    // No council is selected at the start, and TEXT17_Click ignores both -1 and the blank item 0.
    TEXT17->setCurrentIndex(-1);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
    // Runs after List1 is filled, since the country column's width is taken from the names.
    adattaColonne();
}

void Collette::adattaColonne()
{
    // The design widths suit a narrower font than this platform's and leave no room for the scroll bar:
    // the country column takes the longest name it can show (names are kept to 20 characters), the
    // grid the three columns and its scroll bar, and what stands right of the grid moves over with the
    // window's edge.
    const QFontMetrics celle(TDBGrid1->font()), testata(TDBGrid1->horizontalHeader()->font());
    int paese = testata.horizontalAdvance(TDBGrid1->Columns(0).Caption());
    for (int i = 0; i < List1->count(); ++i)
        paese = std::max(paese, celle.horizontalAdvance(List1->item(i)->text().left(20)));
    // Example: a longest name 140 pixels wide gives 152, kept only if that is wider than the
    // 1900-twip design width in pixels.
    paese = std::max(paese + 12, vb::twipsToPixelsX(TDBGrid1->Columns(0).Width()));
    TDBGrid1->Columns(0).setWidth(vb::pixelsToTwipsX(paese));
    int colonne = 0;
    for (int i = 0; i < TDBGrid1->Columns().Count(); ++i)
        colonne += TDBGrid1->columnWidth(i);
    const QHeaderView *righe = TDBGrid1->verticalHeader();
    const int serve = colonne + 2 * TDBGrid1->frameWidth() + 2 +
                      (righe->isHidden() ? 0 : std::max(righe->minimumWidth(), righe->sizeHint().width())) +
                      TDBGrid1->verticalScrollBar()->sizeHint().width();
    // The window only grows: when the design width already suffices, nothing moves.
    const int di = serve - TDBGrid1->width();
    if (di <= 0)
        return;
    TDBGrid1->resize(serve, TDBGrid1->height());
    Vai->resize(serve, Vai->height());
    for (QWidget *w : {static_cast<QWidget *>(Frame1), static_cast<QWidget *>(SSCommand1), static_cast<QWidget *>(Command2)})
        w->move(w->x() + di, w->y());
    setFixedSize(width() + di, height());
    vb::centreOnScreen(this);
}

void Collette::keyPressEvent(QKeyEvent *event)
{
    // Esc that no control took (a cell being typed keeps it) closes the window, as "Chiudi" does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Command2_Click();
        return;
    }
    vb::Form::keyPressEvent(event);
}

QString Collette::condizione(const QString &X, int delimitazione)
{
    // Any choice but "PER Consigli" (index 1) takes the council itself or any council whose code
    // holds "-" followed by X; for X = "05" that takes "05", "12-05" and "3-051".
    if (delimitazione != 1)
        return QStringLiteral(" and (consiglio = ") + vb::SqlQuote(X) + QStringLiteral(" or consiglio like ") +
               vb::SqlQuote(QStringLiteral("*-") + vb::LikeEscape(X) + QStringLiteral("*")) + QStringLiteral(")");
    // S is the last part of X with its dash ("AB-05" gives "-05"), compared with the same number
    // of closing characters of consiglio.
    const QString S = QStringLiteral("-") + X.mid(X.lastIndexOf(u'-') + 1);
    // Under "PER Consigli" a council also matches when posizioneInConsiglio's expression for X is
    // nonzero, when it ends with S, and when a character test holds: of consiglio's first
    // |len(consiglio) − len(X)| characters, the first of the last two must have a code of at most
    // 57. For X = "R-05" and consiglio "12-05", abs(5 − 4) = 1 gives "1", code 49, which passes.
    return QStringLiteral(" and (consiglio = ") + vb::SqlQuote(X) + QStringLiteral(" or (") +
           CodiciConsiglio::posizioneInConsiglio(X) + QStringLiteral(" <> 0 and right(consiglio,") + QString::number(S.size()) + QStringLiteral(")= ") +
           vb::SqlQuote(S) + QStringLiteral(" and ") +
           QStringLiteral("ASC(LEFT(RIGHT(LEFT(consiglio,abs(LEN(consiglio) -") + vb::Str(int(X.size())) +
           QStringLiteral(")),2),1)) <= 57") + QStringLiteral("))");
}

void Collette::Combo1_Click()
{
    TEXT17_Click();
}

void Collette::TEXT17_Click()
{
    if (TEXT17->currentIndex() < 1)
        return;
    Lista *lista = Lista::existing();
    if (!lista)
        return;  // no archive open
    // The count lets the window repaint: a choice made meanwhile waits for it.
    vb::ReentryGuard guardia(m_contando);
    if (!guardia)
        return;
    guardia.disable(TEXT17).disable(Combo1);
    const QString X = TEXT17->currentText();
    try {
        // The cards are read from the archive the list has open, while the counts go to Data2's
        // collections database.
        Data1->setDatabaseName(lista->Data1->databaseName());
        Data1->setRecordSource(QStringLiteral("select * from SCHEDAP where tipo = 1") +
                               condizione(X, Combo1->currentIndex()) + QStringLiteral(" ORDER BY PAESE"));
        Data1->refresh();
        db::Recordset rs = Data1->recordset();
        Vai->setRange(0, 1);
        Vai->setValue(0);
        if (rs.eof()) {
            // No structure card: nothing counted, nothing shown.
            Data2->setRecordSource(kNessunPaese);
            Data2->refresh();
            Command1_Click();
            return;
        }
        // The walk to the last row and back comes before recordCount is read, which gives the
        // progress bar its range.
        rs.moveLast();
        rs.moveFirst();
        Vai->setRange(0, rs.recordCount());
        QString contati;
        // The rows come ordered by PAESE, so equal codes stand together and each run is stored
        // once with its length: codes 3, 3, 5 give memorizza(3, 2), then memorizza(5, 1), and
        // contati "npaese = 3 or npaese = 5". All writes of one count go into a single
        // transaction.
        db::inTransaction(Data2->database(), [&] {
            int corrente = int(numero(rs.value(QStringLiteral("paese"))));
            int quanti = 0;
            for (; !rs.eof(); rs.moveNext()) {
                Vai->setValue(Vai->value() + 1);
                const int paese = int(numero(rs.value(QStringLiteral("paese"))));
                if (paese == corrente) {
                    ++quanti;
                } else {
                    memorizza(corrente, quanti, contati);
                    corrente = paese;
                    quanti = 1;
                }
            }
            // The last run has no following code to close it, so it is stored after the loop.
            memorizza(corrente, quanti, contati);
        });
        // The grid then shows only the countries just counted; rows written for other councils
        // stay in DATI with their amounts.
        Data2->setRecordSource(QStringLiteral("select * from DATI WHERE ") + contati);
        Data2->refresh();
    } catch (const std::exception &e) {
        // On failure the grid is emptied, so no half-counted rows are totalled.
        vb::ShowError(e);
        tryStep([this] {
            Data2->setRecordSource(kNessunPaese);
            Data2->refresh();
        });
    }
    // The totals follow every count, also after an error.
    Command1_Click();
}

void Collette::memorizza(int codice, int quanti, QString &contati)
{
    // Each stored code joins the OR condition the grid is shown with once the count ends.
    contati += (contati.isEmpty() ? QStringLiteral("npaese = ") : QStringLiteral(" or npaese = ")) +
               QString::number(codice);
    // Data2 is pointed at this country's row only; an amount already stored there is kept, since
    // only numero is written.
    Data2->setRecordSource(QStringLiteral("select * from DATI WHERE NPAESE = ") + QString::number(codice));
    Data2->refresh();
    // Lets the window repaint during a long count, and TEXT17_Click's guard holds off a second
    // count meanwhile.
    vb::DoEvents();
    db::Recordset rs = Data2->recordset();
    if (rs.eof()) {
        // A code the country list does not name (0: a card without a country) gets no name.
        QString nome;
        if (codice >= 0 && codice < List1->count())
            nome = List1->item(codice)->text().left(20);
        rs.addNew();
        // An empty name is written as null, not as an empty text.
        rs.setValue(QStringLiteral("Paese"), nome.isEmpty() ? QVariant() : QVariant(nome));
        rs.setValue(QStringLiteral("npaese"), codice);
    } else {
        rs.edit();
    }
    rs.setValue(QStringLiteral("numero"), quanti);
    rs.update();
}

void Collette::mostraTotale(QLineEdit *box, double valore)
{
    box->setText(vb::CStrNum(valore));
}

void Collette::Command1_Click()
{
    double totale = 0;
    tryStep([&] {
        // Data2 is refreshed before reading, and a clone of its recordset is walked so the grid's
        // own recordset is not moved.
        Data2->refresh();
        for (db::Recordset rs = Data2->recordset().clone(); !rs.eof(); rs.moveNext())
            tryStep([&] {
                totale += numero(rs.value(QStringLiteral("numero"))) * numero(rs.value(QStringLiteral("importo")));
            });
    });
    // Example: 10 members at 5 and 4 members at 25 give 150, and the quarter boxes show 37.5, 75
    // and 112.5.
    mostraTotale(sidbEdit2, totale / 4);
    mostraTotale(sidbEdit3, 2.0 / 4 * totale);
    mostraTotale(sidbEdit4, 3.0 / 4 * totale);
    mostraTotale(sidbEdit1, totale);
}

void Collette::SSCommand1_Click()
{
    vb::HourGlass attesa(this);
    Globali::consegna_foglio(
        [this](xl::Workbook &cartella) {
            xl::Worksheet &f = cartella.activeSheet();
            const char *testata[] = {"Paese", "Membri", "Colletta", "Totale"};
            for (int j = 0; j < 4; ++j)
                f.setValue(1, j + 1, QString::fromUtf8(testata[j]));
            f.range(QStringLiteral("A1:D1")).setFill(8).setBold(true);
            tryStep([&] { f.range(QStringLiteral("D:D")).setStyle(QStringLiteral("Comma [0]")); });
            // Data rows start under the header at row 2; r ends on the first row after them, where
            // the totals go.
            int r = 2;
            tryStep([&] {
                for (db::Recordset rs = Data2->recordset().clone(); !rs.eof(); rs.moveNext(), ++r) {
                    const QVariant importo = rs.value(QStringLiteral("importo"));
                    const QVariant membri = rs.value(QStringLiteral("numero"));
                    f.setValue(r, 1, rs.value(QStringLiteral("Paese")));
                    f.setValue(r, 2, membri);
                    f.setValue(r, 3, importo);
                    // The Totale column is filled only where an amount was typed, and a missing
                    // member count counts as 0.
                    if (!importo.isNull() && importo.isValid())
                        f.setValue(r, 4, numero(importo) * numero(membri));
                }
            });
            const struct {
                const char *testo;
                QLineEdit *box;
            } totali[] = {{"Totale:", sidbEdit1},
                          {"Totale(1/4):", sidbEdit2},
                          {"Totale(2/4):", sidbEdit3},
                          {"Totale(3/4):", sidbEdit4}};
            // The totals take four rows from r, with labels in column C and values in column D
            // read back from the boxes, so they are those of the last count or recalculation.
            for (int k = 0; k < 4; ++k) {
                f.setValue(r + k, 3, QString::fromUtf8(totali[k].testo));
                tryStep([&] { f.setValue(r + k, 4, vb::CDbl(totali[k].box->text())); });
            }
            // Only the first totals row, "Totale:", is highlighted.
            f.range(r, 1, r, 4).setFill(6).setBold(true);
            f.autoFitColumns(1, 26);
            f.select(f.range(QStringLiteral("A1")));
        },
        QStringLiteral("Collette"), QString());
}

void Collette::Command2_Click()
{
    // Both "Chiudi" and an Esc that no control took end here.
    Unload();
}
