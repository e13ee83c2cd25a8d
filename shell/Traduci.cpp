#include "shell/Traduci.h"

#include <QAbstractTableModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>

#include "platform/msgbox.h"
#include "platform/vb.h"
#include "shell/Globali.h"

namespace {

// The rows of a data control's recordset as a read-only table, read in one pass at each refresh.
class RigheModel : public QAbstractTableModel
{
public:
    RigheModel(QStringList titoli, QStringList campi, QObject *parent)
        : QAbstractTableModel(parent), m_titoli(std::move(titoli)), m_campi(std::move(campi)) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_righe.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_campi.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        QString testo = m_righe.at(index.row()).value(index.column());
        if (role == Qt::DisplayRole)
            testo.replace(u'\r', u' ').replace(u'\n', u' ');
        return testo;
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_titoli.size())
            return m_titoli.at(section);
        return QAbstractTableModel::headerData(section, o, role);
    }

    // Reads every row of the recordset through a clone, leaving the shared cursor where it is.
    void ricarica(const db::Recordset &rs)
    {
        beginResetModel();
        m_righe.clear();
        if (!rs.isNull()) {
            tryStep([&] {
                db::Recordset c = rs.clone();
                while (!c.eof()) {
                    m_righe.push_back(leggi(c));
                    c.moveNext();
                }
            });
        }
        endResetModel();
    }

    // Reads the current row of the recordset again into row `riga`.
    void aggiorna(int riga, const db::Recordset &rs)
    {
        if (riga < 0 || riga >= int(m_righe.size()))
            return;
        m_righe[size_t(riga)] = leggi(rs);
        emit dataChanged(index(riga, 0), index(riga, columnCount() - 1));
    }

private:
    QStringList leggi(const db::Recordset &rs) const
    {
        QStringList r;
        for (const QString &campo : m_campi) {
            QString v;
            tryStep([&] { v = rs.value(campo).toString(); });
            r << v;
        }
        return r;
    }

    QStringList m_titoli;
    QStringList m_campi;
    std::vector<QStringList> m_righe;
};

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

// A data control with its grid and its two bound boxes: the Italian text (read-only) and the translation,
// which is stored in the current row before the row changes, before a refresh and when the editor closes.
class Traduci::Legame : public QObject
{
public:
    Legame(db::DataControl *data, QTableView *griglia, QPlainTextEdit *italiano, QPlainTextEdit *traduzione,
           QStringList campiGriglia, QString campoItaliano, QString campoTraduzione, QObject *parent)
        : QObject(parent), m_data(data), m_griglia(griglia), m_italiano(italiano), m_traduzione(traduzione),
          m_campoItaliano(std::move(campoItaliano)), m_campoTraduzione(std::move(campoTraduzione))
    {
        m_model = new RigheModel({QStringLiteral("Italiano"), QStringLiteral("Traduzione")}, std::move(campiGriglia),
                                 griglia);
        griglia->setModel(m_model);
        griglia->setSelectionBehavior(QAbstractItemView::SelectRows);
        griglia->setSelectionMode(QAbstractItemView::SingleSelection);
        griglia->setEditTriggers(QAbstractItemView::NoEditTriggers);
        griglia->horizontalHeader()->setStretchLastSection(true);
        connect(griglia->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex &attuale) { rigaScelta(attuale.row()); });
        connect(data, &db::DataControl::Reposition, this, [this] { mostra(); });
        m_traduzione->setEnabled(false);
    }

    // Refreshes the data control over its record source; false (with the error) when that failed, which
    // leaves the grid empty.
    bool aggiorna(QString *errore = nullptr)
    {
        salva();
        bool ok = true;
        {
            Blocco b(m_caricando);
            try {
                m_data->refresh();
            } catch (const VbError &e) {
                ok = false;
                if (errore)
                    *errore = e.description();
            }
            m_model->ricarica(m_data->recordset());
        }
        mostra();
        return ok;
    }

    // Stores the edited translation in the current row.
    void salva()
    {
        if (!m_traduzione->document()->isModified())
            return;
        m_traduzione->document()->setModified(false);
        db::Recordset rs = m_data->recordset();
        if (rs.isNull())
            return;
        try {
            if (rs.bof() || rs.eof())
                return;
            const int riga = rs.absolutePosition();
            rs.edit();
            rs.setValue(m_campoTraduzione, m_traduzione->toPlainText());
            rs.update();
            m_model->aggiorna(riga, rs);
        } catch (const VbError &e) {
            tryStep([&] { rs.cancelUpdate(); });
            vb::ShowError(e);
        }
    }

private:
    struct Blocco {
        bool &f;
        bool prima;
        explicit Blocco(bool &flag) : f(flag), prima(flag) { f = true; }
        ~Blocco() { f = prima; }
    };

    // The user picked a row in the grid: the edit goes to the row it was typed for, then the cursor moves.
    void rigaScelta(int riga)
    {
        if (m_caricando || riga < 0)
            return;
        db::Recordset rs = m_data->recordset();
        if (rs.isNull())
            return;
        int attuale = -1;
        tryStep([&] { attuale = rs.absolutePosition(); });
        if (attuale == riga)
            return;
        salva();
        tryStep([&] { rs.setAbsolutePosition(riga); });
    }

    // The current row into the boxes and the grid.
    void mostra()
    {
        if (m_caricando)
            return;
        Blocco b(m_caricando);
        QString italiano, traduzione;
        int riga = -1;
        db::Recordset rs = m_data->recordset();
        if (!rs.isNull()) {
            tryStep([&] {
                if (!rs.bof() && !rs.eof()) {
                    riga = rs.absolutePosition();
                    italiano = rs.value(m_campoItaliano).toString();
                    traduzione = rs.value(m_campoTraduzione).toString();
                }
            });
        }
        m_italiano->setPlainText(italiano);
        m_traduzione->setPlainText(traduzione);
        m_traduzione->document()->setModified(false);
        m_traduzione->setEnabled(riga >= 0);
        if (riga >= 0 && riga < m_model->rowCount()) {
            const QModelIndex i = m_model->index(riga, 0);
            m_griglia->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect
                                                                 | QItemSelectionModel::Rows);
            m_griglia->scrollTo(i);
        } else {
            m_griglia->selectionModel()->clearSelection();
        }
    }

    db::DataControl *m_data;
    QTableView *m_griglia;
    QPlainTextEdit *m_italiano;
    QPlainTextEdit *m_traduzione;
    QString m_campoItaliano;
    QString m_campoTraduzione;
    RigheModel *m_model;
    bool m_caricando = false;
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

    TDBGrid1 = new QTableView(this);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    TDBGrid2 = new QTableView(this);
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

    m_righe = new Legame(Data1, TDBGrid1, Text1, Text2, {QStringLiteral("Italiano"), QStringLiteral("Traduzione")},
                         QStringLiteral("Italiano"), QStringLiteral("traduzione"), this);
    m_paesi = new Legame(Data2, TDBGrid2, Text4, Text3, {QStringLiteral("Italiano"), QStringLiteral("pais")},
                         QStringLiteral("Italiano"), QStringLiteral("pais"), this);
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

    db::Recordset rs = Data1->recordset();
    if (ok1 && !rs.isNull() && !rs.eof()) {
        int n = 0;
        tryStep([&] {
            rs.moveLast();
            n = rs.recordCount();
        });
        Label1->setText(QStringLiteral("Record:") + vb::Str(n));
        m_righe->aggiorna();
    }
}

void Traduci::Command1_Click()
{
    Data1->setRecordSource(QStringLiteral("select * from lingua order by mid(italiano,1,100)"));
    QString errore;
    if (!m_righe->aggiorna(&errore))
        vb::ShowErrorDescription(errore);
}

void Traduci::Form_Unload(bool &cancel)
{
    Q_UNUSED(cancel);
    m_righe->salva();
    m_paesi->salva();
    Data1->close();
    Data2->close();
}
