/*
 * The dialog builds a filter condition one term at a time: a field picked in Combo1, whose column
 * name sits at the same row of the hidden List1; an operator in List2; and a value chosen in List3
 * (or through List4's names) or typed in Text2. Combo1_Click runs the DISTINCT query on Data1.
 * That query fills the value lists and is also the recordset tipoCampo reads the field type from,
 * so the type checks hold only for the field last loaded. Each pick redraws the description
 * through calcola_txt. AND or OR appends the term to FiltroPers and DescrFiltroPers and goes back
 * to the first field. Fatto_Click closes the condition and sets m_finito, which Form_Unload checks
 * before keeping both texts.
 */
#include "list/FiltroP.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

#include "list/Lista.h"
#include "platform/runtime/dates.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"

using namespace Globali;

namespace {

// Index 6 is the same row in List2, in msTesto and in Trova_operatore's table, where it gives "
// like ".
constexpr int kTestoContenente = 6;  // "Testo contenente": LIKE, text fields only
// The separator between lines of DescrFiltroPers; calcola_txt turns it into "\n" only for the
// description box.
const QString kCrLf = QStringLiteral("\r\n");

// The row chosen in a list box, -1 when none. A click makes its row current before it selects it, so
// the current row is the choice.
int scelto(const QListWidget *l)
{
    return l->currentRow();
}

QString testoRiga(const QListWidget *l, int riga)
{
    // A row out of range, such as -1 for no choice, has no item and reads as an empty string.
    const QListWidgetItem *item = l->item(riga);
    return item ? item->text() : QString();
}

// Clears the choice of a list box without raising its click.
void nessunaScelta(QListWidget *l)
{
    // With the signals blocked, currentRowChanged does not reach the click handler connected in
    // the constructor.
    const QSignalBlocker quiet(l);
    l->setCurrentRow(-1);
}

// A list box that is entered with the Tab key keeps "nothing chosen": the view would otherwise make its
// first item current, which here means choosing it (an operator the user never picked, or a value
// that empties the typed one). The arrow keys and the mouse still choose.
class ListaScelta : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        // The base handler may make a row current; its signal is blocked, so no handler runs. The
        // row is reset only when there was none before focus, so a choice already made survives.
        const bool nessuna = currentRow() < 0;
        const QSignalBlocker quiet(this);
        QListWidget::focusInEvent(event);
        if (nessuna && currentRow() >= 0)
            setCurrentRow(-1);
    }
};

// Every list box of the dialog is this subclass, with one row chosen at a time.
QListWidget *listBox(QWidget *parent, const char *name, const QRect &r)
{
    auto *l = new ListaScelta(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(r);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    l->setUniformItemSizes(true);
    // Field names, operators and values: data, not texts to translate.
    vb::setKeepTexts(l);
    return l;
}

// An empty string passes; the caller tests only non-empty typed text.
bool soloCifre(const QString &s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

}  // namespace

FiltroP::FiltroP()
{
    setObjectName(QStringLiteral("FiltroP"));
    setWindowTitle(QStringLiteral("Filtro Personalizzato"));
    // A fixed dialog with a close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(640, 430);

    auto etichetta = [this](const char *name, const QString &caption, const QRect &r) {
        auto *l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(r);
        return l;
    };
    Label1 = etichetta("Label1", QStringLiteral("Seleziona campo"), QRect(10, 8, 190, 20));
    Label2 = etichetta("Label2", QStringLiteral("Seleziona operatore"), QRect(210, 8, 160, 20));
    Label3 = etichetta("Label3", QStringLiteral("Seleziona o digita"), QRect(380, 8, 250, 20));

    // List1 lies under Combo1, hidden, and is filled in step with it: row i of List1 is the field
    // name of caption i.
    Combo1 = listBox(this, "Combo1", QRect(10, 30, 190, 210));
    List1 = listBox(this, "List1", QRect(10, 30, 190, 210));
    List1->hide();
    List2 = listBox(this, "List2", QRect(210, 30, 160, 210));
    Text2 = new QLineEdit(this);
    Text2->setObjectName(QStringLiteral("Text2"));
    Text2->setGeometry(380, 30, 250, 24);
    vb::setKeepTexts(Text2);
    Text2->installEventFilter(this);
    // List3 and List4 share one rectangle; Combo1_Click shows one of them, and their rows pair one
    // for one.
    List3 = listBox(this, "List3", QRect(380, 58, 250, 182));
    List4 = listBox(this, "List4", QRect(380, 58, 250, 182));

    Text1 = new QPlainTextEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(10, 250, 450, 170);
    Text1->setReadOnly(true);
    vb::setKeepTexts(Text1);

    auto bottone = [this](const QString &caption, const QRect &r) {
        auto *b = new QPushButton(caption, this);
        b->setGeometry(r);
        return b;
    };
    // The connector runs on each add, so it is set before the two buttons are added; each button
    // then calls Command2_Click with its index.
    Command2.setConnector([this](QPushButton *b, int index) {
        vb::setKeepTexts(b);  // the conjunction goes into the condition as written
        connect(b, &QPushButton::clicked, this, [this, index] { Command2_Click(index); });
    });
    Command2.add(0, bottone(QStringLiteral("AND"), QRect(470, 250, 75, 32)));
    Command2.add(1, bottone(QStringLiteral("OR"), QRect(555, 250, 75, 32)));
    Command1 = bottone(QStringLiteral("Reset"), QRect(470, 292, 160, 32));
    Command1->setObjectName(QStringLiteral("Command1"));
    Fatto = bottone(QStringLiteral("FATTO"), QRect(470, 378, 160, 42));
    Fatto->setObjectName(QStringLiteral("Fatto"));

    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));

    // Rows 0 to 6 become the operator names in List2; rows 7 and 8 are the two values shown for
    // field 0. Form_Load reads them after traduci_form, so they appear translated.
    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("Uguale")},
                                     {1, QStringLiteral("Maggiore")},
                                     {2, QStringLiteral("Minore")},
                                     {3, QStringLiteral("Maggiore Uguale")},
                                     {4, QStringLiteral("Minore uguale")},
                                     {5, QStringLiteral("Diverso")},
                                     {6, QStringLiteral("Testo contenente")},
                                     {7, QStringLiteral("STRUTTURA")},
                                     {8, QStringLiteral("ADERENTE")}});

    // Code that changes a row without wanting the handler wraps the change in a QSignalBlocker.
    connect(Combo1, &QListWidget::currentRowChanged, this, &FiltroP::Combo1_Click);
    connect(List2, &QListWidget::currentRowChanged, this, &FiltroP::List2_Click);
    connect(List3, &QListWidget::currentRowChanged, this, &FiltroP::List3_Click);
    connect(List4, &QListWidget::currentRowChanged, this, &FiltroP::List4_Click);
    connect(Text2, &QLineEdit::textChanged, this, &FiltroP::Text2_Change);
    connect(Command1, &QPushButton::clicked, this, &FiltroP::Command1_Click);
    connect(Fatto, &QPushButton::clicked, this, &FiltroP::Fatto_Click);
}

// A value that is neither a double nor a date uses QVariant's own text, so integer codes show as
// plain digits.
QString FiltroP::testoValore(const QVariant &valore)
{
    switch (valore.typeId()) {
    case QMetaType::Double:
        return vb::CStrNum(valore.toDouble());
    case QMetaType::QDate:
        return vb::FormatDMY(valore.toDate());
    default:
        return valore.toString();
    }
}

void FiltroP::Form_Load()
{
    List4->setGeometry(List3->geometry());
    List4->hide();

    // The two look steps run through tryStep, so a failure in either does not stop the loading.
    tryStep([this] { vb::centreOnScreen(this); });
    tryStep([this] {
        const QColor chiaro(200, 200, 200), scuro(170, 170, 170);
        sfondo_righe(this, vb::pixelsToTwipsY(height()), vb::pixelsToTwipsX(width()), chiaro, chiaro, scuro,
                     scuro);
    });
    // Data1 opens the list's archive; with no list open it gets no database, and the steps that
    // read it fail inside tryStep.
    Lista *lista = Lista::existing();
    if (lista)
        Data1->setDatabaseName(lista->Data1->databaseName());

    // The list's columns that have a caption and a field, in column order, hidden ones too.
    tryStep([&] {
        if (!lista)
            return;
        vb::GridColumns &colonne = lista->TDBGrid1->Columns();
        for (int i = 0; i < colonne.Count(); ++i) {
            const vb::GridColumn &c = colonne(i);
            if (!c.Caption().isEmpty() && !c.DataField().isEmpty()) {
                Combo1->addItem(c.Caption());
                List1->addItem(c.DataField());
            }
        }
    });
    // This entry comes after every grid column; its field name matches "occupazione", so
    // Combo1_Click shows its codes by name.
    Combo1->addItem(QStringLiteral("Occupazione Lista"));
    List1->addItem(QStringLiteral("Occupazione"));

    // This first selection fires Combo1_Click before translation; the blocked repeat below reloads
    // the field, so field 0 shows msTesto 7 and 8 in their translated words.
    Combo1->setCurrentRow(0);
    tryStep([this] { Lingue::traduci_form(this, FileLingua); });
    // Added after traduci_form, so List2, which keeps its texts, receives the translated operator
    // names.
    for (int i = 0; i <= 6; ++i)
        List2->addItem(msTesto[i].text());
    // Again, so that the card kinds show in the translated words.
    {
        const QSignalBlocker quiet(Combo1);
        Combo1->setCurrentRow(0);
    }
    Combo1_Click();
}

void FiltroP::Form_Unload(bool &cancel)
{
    Q_UNUSED(cancel);
    // Closed without FATTO: the terms added so far are dropped, so that the list never gets a half
    // condition that ends with its conjunction.
    if (!m_finito) {
        FiltroPers.clear();
        DescrFiltroPers.clear();
    }
    tryStep([this] { Data1->close(); });
}

int FiltroP::tipoCampo() const
{
    // Field 0 of Data1's recordset is the DISTINCT column that Combo1_Click selected, so the type
    // belongs to the current field.
    db::Recordset rs = Data1->recordset();
    return rs.fieldDef(0).type;
}

bool FiltroP::campoTesto() const
{
    bool testo = false;
    // A failure leaves testo false, so a field whose type cannot be read gets a digits-only box.
    tryStep([&] { testo = tipoCampo() == db::dbText; });
    return testo;
}

void FiltroP::aggiornaTastiera()
{
    // Row 0 takes its value from the list only. A field that is not text gets a new digits-only
    // validator, owned by Text2; any other field has none.
    const int campo = scelto(Combo1);
    // The card kind is chosen from the list; other fields may be typed.
    Text2->setEnabled(campo != 0);
    if (campo > 0 && !campoTesto())
        Text2->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), Text2));
    else
        Text2->setValidator(nullptr);
}

QString FiltroP::Trova_operatore() const
{
    static const char *const operatori[] = {" = ", " > ", " < ", " >= ", " <= ", " <> ", " like "};
    const int op = scelto(List2);
    // Row n of List2 maps to entry n here; no choice returns an empty string.
    return op >= 0 && op <= 6 ? QString::fromLatin1(operatori[op]) : QString();
}

void FiltroP::Combo1_Click()
{
    {
        // The value area goes back to List3 with nothing typed. Signals are blocked so
        // Text2_Change and List4_Click do not run on a half-cleared form.
        const QSignalBlocker q4(List4), qt(Text2);
        List4->setEnabled(false);
        List4->hide();
        List4->clear();
        List3->show();
        Text2->clear();
    }
    nessunaScelta(List2);
    nessunaScelta(List3);

    // primoCampo leaves the choice at -1 on purpose. This branch then selects row 0 silently and
    // runs once more; an empty field list ends here.
    int campo = scelto(Combo1);
    if (campo < 0) {
        // The field list is never left without a choice: back to the first field.
        if (Combo1->count() == 0)
            return;
        {
            const QSignalBlocker quiet(Combo1);
            Combo1->setCurrentRow(0);
        }
        Combo1_Click();
        return;
    }

    {
        const QSignalBlocker quiet(List3);
        List3->clear();
    }
    const QString nome = testoRiga(List1, campo);
    tryStep([&] {
        // Column 0 of this query is the chosen field. It supplies both the values below and the
        // type that tipoCampo and campoTesto read.
        Data1->setRecordSource(QStringLiteral("select DISTINCT ") + nome + QStringLiteral(" from SCHEDAP"));
        Data1->refresh();
    });

    // Field 0 lists the two fixed words and not the queried codes; Command2_Click turns row 0 into
    // 1 and row 1 into 2.
    if (campo == 0) {
        List3->addItem(msTesto[7].text());
        List3->addItem(msTesto[8].text());
    } else {
        // Coded fields show the names of the list's code boxes, the code stays in List3.
        QComboBox *codici = nullptr;
        tryStep([&] {
            Lista *lista = Lista::existing();
            const QString f = vb::LCase(nome);
            // Only the fields named occupazione and paese, compared in lower case, take names from
            // the list's code boxes 4 and 6.
            if (lista && f == QLatin1String("occupazione"))
                codici = &lista->Combo1[4];
            else if (lista && f == QLatin1String("paese"))
                codici = &lista->Combo1[6];
        });
        tryStep([&] {
            db::Recordset rs = Data1->recordset();
            const QSignalBlocker q3(List3), q4(List4);
            for (; !rs.eof(); rs.moveNext()) {
                const QVariant v = rs.value(0);
                // Null values are skipped in both lists at once, so row k of List4 still names row
                // k of List3.
                if (v.isNull())
                    continue;
                List3->addItem(testoValore(v));
                if (codici) {
                    const int k = v.toInt();
                    // The code is the item index in the list's box. For example, 3 in occupazione
                    // gives that box's fourth item. A code outside the box gives an empty name,
                    // which keeps the rows paired.
                    List4->addItem(k >= 0 && k < codici->count() ? codici->itemText(k) : QString());
                }
            }
        });
        if (codici) {
            List4->setEnabled(true);
            List4->show();
            List3->hide();
        }
    }
    aggiornaTastiera();
    calcola_txt();
}

void FiltroP::List2_Click()
{
    if (scelto(Combo1) < 0)
        return;
    // "Testo contenente" applies only to a text field; on any other field the operator choice is
    // cleared silently.
    if (scelto(List2) == kTestoContenente) {
        bool testo = true;
        // A type that cannot be read leaves the choice alone.
        tryStep([&] { testo = tipoCampo() == db::dbText; });
        if (!testo)
            nessunaScelta(List2);
    }
    calcola_txt();
}

void FiltroP::List3_Click()
{
    {
        // A value picked from the list drops any typed one. The block keeps Text2_Change from
        // redrawing a second time.
        const QSignalBlocker quiet(Text2);
        Text2->clear();
    }
    calcola_txt();
}

void FiltroP::List4_Click()
{
    const int riga = List4->currentRow();
    // Choosing a name chooses the List3 row with the same index. That raises List3_Click, which
    // clears Text2 and redraws the description.
    if (riga >= 0)
        List3->setCurrentRow(riga);
}

void FiltroP::Text2_Change() { calcola_txt(); }

bool FiltroP::Text2_KeyPress(QChar key)
{
    // Control keys (Backspace, Delete, the editing shortcuts) always pass; on fields that are not
    // text only digits may be typed.
    if (key.unicode() < 32 || key.unicode() == 127)
        return true;
    if (campoTesto())
        return true;
    return key >= u'0' && key <= u'9';
}

bool FiltroP::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Text2 && event->type() == QEvent::KeyPress) {
        const QString t = static_cast<QKeyEvent *>(event)->text();
        // Only the first character of the key's text is judged; returning true swallows the key.
        if (!t.isEmpty() && !Text2_KeyPress(t.at(0)))
            return true;
    }
    return vb::Form::eventFilter(watched, event);
}

void FiltroP::calcola_txt()
{
    // The terms already added come first, then the term on screen. For example, caption "Paese:",
    // operator "Uguale" and typed "abc" give "PAESE [uguale] ABC".
    QString s = DescrFiltroPers;
    const int campo = scelto(Combo1);
    if (campo >= 0) {
        s += vb::UCase(testoRiga(Combo1, campo));
        if (s.endsWith(u':'))
            s.chop(1);
        const int op = scelto(List2);
        if (op >= 0) {
            s += QStringLiteral(" [") + vb::LCase(testoRiga(List2, op)) + QStringLiteral("]");
            const int valore = scelto(List3);
            // For fields other than 0, typed text wins over a list choice; field 0 always shows
            // its list row.
            if (campo != 0 && !Text2->text().isEmpty())
                s += QStringLiteral(" ") + vb::UCase(Text2->text());
            else if (valore >= 0)
                s += QStringLiteral(" ") + vb::UCase(testoRiga(List3, valore));
        }
    }
    m_descrizione = s;
    QString mostrato = s;
    mostrato.replace(kCrLf, QStringLiteral("\n"));
    Text1->setPlainText(mostrato);
}

void FiltroP::Command2_Click(int Index)
{
    const int campo = scelto(Combo1);
    const int op = scelto(List2);
    const int riga = scelto(List3);
    // A term needs a field, an operator and a value, either typed or chosen; otherwise nothing is
    // added.
    if (campo < 0 || op < 0)
        return;
    // The card kind takes its code from the list only.
    const QString digitato = campo == 0 ? QString() : Text2->text();
    if (digitato.isEmpty() && riga < 0)
        return;

    int tipo = 0;
    try {
        // The type is read before anything changes, so a failure shows its error and leaves both
        // texts as they were.
        tipo = tipoCampo();
    } catch (const std::exception &e) {
        vb::ShowError(e);
        return;
    }
    const bool testo = tipo == db::dbText;

    QString valore = digitato.isEmpty() ? testoRiga(List3, riga) : digitato;
    // Field 0 writes the row number plus one: the first fixed word gives 1, the second 2.
    if (campo == 0) {
        valore = QString::number(riga + 1);
    } else if (testo) {
        if (op == kTestoContenente)
            valore = QStringLiteral("*") + vb::LikeEscape(valore) + QStringLiteral("*");
        valore = vb::SqlQuote(valore);
    } else if (!digitato.isEmpty() && !soloCifre(digitato)) {
        return;  // only digits reach the condition bare
    }

    const QString congiunzione = Command2[Index].text();
    // This makes m_descrizione hold the whole description, the earlier terms plus this one, which
    // then replaces DescrFiltroPers.
    calcola_txt();
    DescrFiltroPers = m_descrizione + QStringLiteral(" ") + congiunzione + kCrLf;
    // The term is appended as field, operator, value and conjunction. For example: paese = 5 AND.
    FiltroPers += testoRiga(List1, campo) + Trova_operatore() + valore + QStringLiteral(" ") + congiunzione +
                  QStringLiteral(" ");

    nessunaScelta(List2);
    nessunaScelta(List3);
    {
        const QSignalBlocker quiet(Text2);
        Text2->clear();
    }
    // The operator and value were cleared above; this returns the field choice to row 0 and
    // reloads its values.
    primoCampo();
}

void FiltroP::primoCampo()
{
    {
        const QSignalBlocker quiet(Combo1);
        // Setting -1 silently makes Combo1_Click take its fallback path and select row 0 itself.
        Combo1->setCurrentRow(-1);
    }
    Combo1_Click();
}

void FiltroP::Command1_Click()
{
    // Reset drops every term added so far and the text shown.
    FiltroPers.clear();
    DescrFiltroPers.clear();
    m_descrizione.clear();
    Text1->clear();
    nessunaScelta(List2);
    nessunaScelta(List3);
    {
        const QSignalBlocker quiet(Text2);
        Text2->clear();
    }
    primoCampo();
}

void FiltroP::Fatto_Click()
{
    // The term on screen, if complete, is added with index 0, the AND button. An incomplete term
    // adds nothing, and the chop below then trims the previous term's conjunction.
    Command2_Click(0);
    if (!FiltroPers.isEmpty()) {
        // The last conjunction goes: " AND " leaves one blank, " OR " none.
        FiltroPers.chop(4);
        // The description ends in " AND" plus CR LF, six characters, so chop(5) leaves one blank.
        // " OR" plus CR LF is five and goes entirely.
        DescrFiltroPers.chop(5);
    }
    // Set before Unload so that Form_Unload keeps both texts.
    m_finito = true;
    Unload();
}
