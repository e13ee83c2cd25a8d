/*
 * Builds the translation editor: two data controls on the language file, each bound by a Legame to
 * its grid, a read-only Italian box and an editable translation box. A Legame writes a pending
 * edit back to its row before the current row changes, before a refresh and when the form unloads.
 * Form_Load opens the translation and country tables separately, so one missing table still shows
 * the other, and counts the translation rows. Command1 reloads the translation rows sorted.
 * Form_Unload stores pending edits, then detaches the grids before closing the data controls.
 */
#include "shell/Traduci.h"

#include <QGridLayout>
#include <QHBoxLayout>

#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"

namespace {

// A plain text box with the given background. Pink boxes are read-only and hold the Italian; green
// boxes are editable and hold the translations.
QPlainTextEdit *casella(QWidget *parent, const QColor &colore, bool sola_lettura)
{
    auto *t = new QPlainTextEdit(parent);
    t->setReadOnly(sola_lettura);
    QPalette p = t->palette();
    p.setColor(QPalette::Base, colore);
    t->setPalette(p);
    return t;
}

}  // namespace

// A data control with its grid and its two bound boxes: the Italian text (read-only) and the translation.
// The translation typed in the box is stored in the row it was typed for when the current row changes
// (whoever moves it), before a refresh and when the editor closes.
class Traduci::Legame : public QObject
{
public:
    // `campoGriglia` names the grid's second column. `campoTraduzione` names the field the box
    // edits. For the translation rows these are "Traduzione" and "traduzione"; for the countries
    // both are "pais".
    Legame(db::DataControl *data, vb::DataGrid *griglia, QPlainTextEdit *italiano, QPlainTextEdit *traduzione,
           const QString &campoGriglia, QString campoItaliano, QString campoTraduzione, QObject *parent)
        : QObject(parent), m_data(data), m_italiano(italiano), m_traduzione(traduzione),
          m_campoItaliano(std::move(campoItaliano)), m_campoTraduzione(std::move(campoTraduzione))
    {
        vb::GridColumn &c0 = griglia->Columns().Add(0);
        c0.setCaption(QStringLiteral("Italiano"));
        c0.setDataField(QStringLiteral("Italiano"));
        c0.setWidth(4000);
        vb::GridColumn &c1 = griglia->Columns().Add(1);
        c1.setCaption(QStringLiteral("Traduzione"));
        c1.setDataField(campoGriglia);
        c1.setWidth(4000);
        griglia->setDataSource(data);
        // The order matters here. salva writes the text to `m_riga`, the row it was typed for,
        // before mostra replaces `m_riga` with the new current row.
        connect(data, &db::DataControl::Reposition, this, [this] {
            salva();
            mostra();
        });
        // Disabled until mostra finds a current row, so nothing can be typed with no row to store
        // it in.
        m_traduzione->setEnabled(false);
    }

    // Refreshes the data control over its record source; false (with the error) when that failed, which
    // leaves the grid empty.
    bool aggiorna(QString *errore = nullptr)
    {
        // The pending edit is stored before the refresh rereads the rows.
        salva();
        try {
            m_data->refresh();
            return true;
        } catch (const VbError &e) {
            if (errore)
                *errore = e.description();
            // After a failed refresh the boxes are emptied, `m_riga` becomes -1 and the
            // translation box is disabled.
            mostra();
            return false;
        }
    }

    // Stores the edited translation in the row it belongs to.
    void salva()
    {
        // Returns when nothing was typed or no row is shown.
        if (!m_traduzione->document()->isModified() || m_riga < 0)
            return;
        // The flag is cleared before the write. A write that fails is shown once and is not
        // attempted again at the next row change.
        m_traduzione->document()->setModified(false);
        db::Recordset rs = m_data->recordset();
        if (rs.isNull())
            return;
        db::Recordset c;
        try {
            // A clone set to the stored bookmark, so the text reaches the row it was typed for
            // even after the current row has moved on.
            c = rs.clone();
            c.setBookmark(m_riga);
            c.edit();
            c.setValue(m_campoTraduzione, m_traduzione->toPlainText());
            c.update();
        } catch (const VbError &e) {
            // The clone may be in any state when the error came, so cancelling and closing are
            // each wrapped in tryStep.
            tryStep([&] { c.cancelUpdate(); });
            vb::ShowError(e);
        }
        tryStep([&] { c.close(); });
    }

private:
    // The current row into the boxes.
    void mostra()
    {
        QString italiano, traduzione;
        // `m_riga` stays -1 when there is no recordset, when the position is at BOF or EOF, or
        // when the read fails. Both boxes are then empty and the translation box is disabled.
        m_riga = -1;
        db::Recordset rs = m_data->recordset();
        if (!rs.isNull()) {
            tryStep([&] {
                if (!rs.bof() && !rs.eof()) {
                    italiano = rs.value(m_campoItaliano).toString();
                    traduzione = rs.value(m_campoTraduzione).toString();
                    m_riga = rs.bookmark();
                }
            });
        }
        m_italiano->setPlainText(italiano);
        m_traduzione->setPlainText(traduzione);
        // Cleared so that the text just loaded is not taken for an edit by the next salva.
        m_traduzione->document()->setModified(false);
        m_traduzione->setEnabled(m_riga >= 0);
    }

    db::DataControl *m_data;
    QPlainTextEdit *m_italiano;
    QPlainTextEdit *m_traduzione;
    QString m_campoItaliano;
    QString m_campoTraduzione;
    // -1 means no row.
    db::Recordset::Bookmark m_riga = -1;  // the row shown in the boxes
};

Traduci::Traduci()
{
    setObjectName(QStringLiteral("Traduci"));
    setCaption(QStringLiteral("Traduzioni:"));
    resize(900, 600);

    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    Data2 = new db::DataControl(this);
    Data2->setObjectName(QStringLiteral("Data2"));

    TDBGrid1 = new vb::DataGrid(this);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    TDBGrid2 = new vb::DataGrid(this);
    TDBGrid2->setObjectName(QStringLiteral("TDBGrid2"));

    const QColor rosa(255, 192, 255);
    const QColor verde(192, 255, 192);
    Text1 = casella(this, rosa, true);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text2 = casella(this, verde, false);
    Text2->setObjectName(QStringLiteral("Text2"));
    Text4 = casella(this, rosa, true);
    Text4->setObjectName(QStringLiteral("Text4"));
    Text3 = casella(this, verde, false);
    Text3->setObjectName(QStringLiteral("Text3"));

    Label1 = new QLabel(QStringLiteral("Record:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Command1 = new QPushButton(QStringLiteral("..."), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setFixedWidth(40);
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });

    // The two grids share row 1, which gets stretch 3. Below each grid sit its Italian box and
    // then its translation box. The translation side is wider, in a 3:2 ratio.
    auto *g = new QGridLayout(this);
    auto *riga = new QHBoxLayout;
    riga->addWidget(Command1);
    riga->addWidget(Label1, 1);
    g->addLayout(riga, 0, 0);
    g->addWidget(TDBGrid1, 1, 0);
    g->addWidget(TDBGrid2, 1, 1);
    g->addWidget(Text1, 2, 0);
    g->addWidget(Text4, 2, 1);
    g->addWidget(Text2, 3, 0);
    g->addWidget(Text3, 3, 1);
    g->setRowStretch(1, 3);
    g->setRowStretch(2, 1);
    g->setRowStretch(3, 1);
    g->setColumnStretch(0, 3);
    g->setColumnStretch(1, 2);

    m_righe = new Legame(Data1, TDBGrid1, Text1, Text2, QStringLiteral("Traduzione"), QStringLiteral("Italiano"),
                         QStringLiteral("traduzione"), this);
    m_paesi = new Legame(Data2, TDBGrid2, Text4, Text3, QStringLiteral("pais"), QStringLiteral("Italiano"),
                         QStringLiteral("pais"), this);
}

Traduci::~Traduci() = default;

void Traduci::Form_Load()
{
    vb::centreOnScreen(this);

    Data1->setDatabaseName(Globali::FileLingua);
    Data1->setRecordSource(QStringLiteral("select * from lingua"));
    QString errore1, errore2;
    const bool ok1 = m_righe->aggiorna(&errore1);
    Data2->setDatabaseName(Globali::FileLingua);
    Data2->setRecordSource(QStringLiteral("select * from paesi"));
    const bool ok2 = m_paesi->aggiorna(&errore2);
    // A database missing one of the tables (the base one may hold only the countries) shows the other;
    // one that cannot be read at all is reported.
    if (!ok1 && !ok2)
        vb::ShowErrorDescription(errore1);

    // Only the translation rows are counted, and only when their table opened and has rows.
    db::Recordset rs = Data1->recordset();
    if (ok1 && !rs.isNull() && !rs.eof()) {
        int n = 0;
        tryStep([&] {
            // moveLast comes before recordCount so the count covers every row.
            rs.moveLast();
            n = rs.recordCount();
        });
        Label1->setText(QStringLiteral("Record:") + vb::Str(n));
        // Rereads the rows after the count moved the recordset to its last row; a pending edit is
        // stored first.
        m_righe->aggiorna();
    }
}

void Traduci::Command1_Click()
{
    // The same table, ordered by the first 100 characters of the Italian text. A failed refresh
    // leaves the grid empty and shows the error.
    Data1->setRecordSource(QStringLiteral("select * from lingua order by mid(italiano,1,100)"));
    QString errore;
    if (!m_righe->aggiorna(&errore))
        vb::ShowErrorDescription(errore);
}

void Traduci::Form_Unload(bool &cancel)
{
    // `cancel` is never set, so the form always closes.
    Q_UNUSED(cancel);
    // Pending edits are stored before the grids are detached and the controls closed, because
    // salva reads the data control's recordset.
    m_righe->salva();
    m_paesi->salva();
    TDBGrid1->setDataSource(nullptr);
    TDBGrid2->setDataSource(nullptr);
    Data1->close();
    Data2->close();
}
