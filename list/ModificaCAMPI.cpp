#include "list/ModificaCAMPI.h"

#include <QApplication>
#include <algorithm>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>

#include "list/FiltroP.h"
#include "list/Lista.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"

using namespace Globali;

namespace {

const QString kCr = QStringLiteral("\r");

// A text in the user's language; the text itself when the language database cannot be read.
QString T(const QString &testo) { return Lingue::tradotto(testo); }

// The refusals of one card: the value does not suit the field, or the card is gone. Anything else is a
// failure of the archive and stops the pass.
bool rifiuto(int numero)
{
    switch (numero) {
    case 6:      // overflow
    case 13:     // type mismatch
    case 3022:   // a rule of the table
    case 3163:   // text too long for the field
    case 3164:   // field that cannot be written
    case 3167:   // card deleted meanwhile
    case 3315:   // empty text not allowed
    case 3421:   // conversion
        return true;
    default:
        return false;
    }
}

// The cards of a set by their key alone, in the set's order: the set's query asking only for `id`,
// which reads far faster than whole cards. Empty when the query is not a plain "select * from".
QString soloChiavi(const QString &sorgente)
{
    static const QRegularExpression inizio(QStringLiteral("^\\s*select\\s+\\*\\s+from\\s+"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = inizio.match(sorgente);
    return m.hasMatch() ? QStringLiteral("select id from ") + sorgente.mid(m.capturedEnd()) : QString();
}

int tw(int pixels) { return vb::pixelsToTwipsX(pixels); }
int twY(int pixels) { return vb::pixelsToTwipsY(pixels); }
int px(double twips) { return vb::twipsToPixelsX(twips); }
int pxY(double twips) { return vb::twipsToPixelsY(twips); }

QLabel *etichetta(QWidget *parent, const char *name, const QString &caption, const QRect &r)
{
    auto *l = new QLabel(caption, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(r);
    return l;
}

}  // namespace

ModificaCAMPI::ModificaCAMPI()
{
    setObjectName(QStringLiteral("ModificaCAMPI"));
    setWindowTitle(QStringLiteral("Modifica Campi"));
    resize(1000, 560);

    // ---- the choosers, top right ----
    SSPanel1 = new QWidget(this);
    SSPanel1->setObjectName(QStringLiteral("SSPanel1"));
    SSPanel1->setGeometry(360, 6, 630, 64);
    SSPanel1->setAutoFillBackground(true);
    Label1 = etichetta(SSPanel1, "Label1", QStringLiteral("Cambia questo campo:"), QRect(8, 4, 220, 18));
    Combo1 = new QComboBox(SSPanel1);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(8, 24, 220, 26);
    Label2 = etichetta(SSPanel1, "Label2", QStringLiteral("Con questo Valore:"), QRect(236, 4, 250, 18));
    List3 = new QComboBox(SSPanel1);
    List3->setObjectName(QStringLiteral("List3"));
    List3->setGeometry(236, 24, 250, 26);
    List3->setEditable(true);
    List3->setInsertPolicy(QComboBox::NoInsert);
    List3->setCompleter(nullptr);
    List4 = new QComboBox(SSPanel1);
    List4->setObjectName(QStringLiteral("List4"));
    List4->setGeometry(236, 24, 250, 26);
    Command1 = new QPushButton(QStringLiteral("ATTIVA!"), SSPanel1);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(494, 18, 128, 36);
    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->hide();
    vb::setKeepTexts(List1);  // field names

    // ---- the cards of the set ----
    DataX = new db::DataControl(this);
    DataX->setObjectName(QStringLiteral("DataX"));
    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    TDBGrid1 = new vb::DataGrid(this);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    TDBGrid1->setGeometry(10, 80, 980, 420);
    TDBGrid1->setAllowUpdate(false);
    TDBGrid1->setAllowDelete(true);  // a row deleted here is a card deleted from the archive
    TDBGrid1->setDataSource(DataX);
    RecordT = etichetta(this, "RecordT", QStringLiteral("Record"), QRect(10, 516, 300, 24));
    vb::setKeepTexts(RecordT);  // the list writes the count in the user's language
    Command3 = new QPushButton(QStringLiteral("Chiudi"), this);
    Command3->setObjectName(QStringLiteral("Command3"));
    Command3->setGeometry(870, 508, 120, 34);

    // ---- the warning panel ----
    Picture1 = new QWidget(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(150, 170, 700, 220);
    Picture1->setAutoFillBackground(true);
    {
        QPalette p = Picture1->palette();
        p.setColor(QPalette::Window, Qt::white);
        Picture1->setPalette(p);
    }
    Label4 = etichetta(Picture1, "Label4",
                       QStringLiteral("ATTENZIONE!!!  la procedura cambierà tutti record della lista qui riportata..."),
                       QRect(16, 12, 668, 90));
    Label4->setWordWrap(true);
    {
        QFont f = Label4->font();
        f.setBold(true);
        f.setPointSize(f.pointSize() + 8);
        Label4->setFont(f);
    }
    vb::setForeColor(Label4, QColor(255, 0, 0));
    Label3 = etichetta(Picture1, "Label3",
                       QStringLiteral("I record qui elencati derivano dal filro impostato sulla schermata principale o "
                                      "dalla multi-selezione"),
                       QRect(16, 106, 668, 44));
    Label3->setWordWrap(true);
    Label5 = etichetta(Picture1, "Label5", QString(), QRect(16, 152, 668, 56));
    Label5->setWordWrap(true);
    vb::setKeepTexts(Label5);  // the filter description, already in the user's language
    vb::setForeColor(Label5, QColor(0, 0, 255));
    for (QLabel *l : {Label3, Label5}) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }

    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{7, QStringLiteral("STRUTTURA")}, {8, QStringLiteral("ADERENTE")}});

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(8000);

    connect(Timer1, &QTimer::timeout, this, &ModificaCAMPI::Timer1_Timer);
    connect(Combo1, &QComboBox::currentIndexChanged, this, &ModificaCAMPI::Combo1_Click);
    connect(List4, &QComboBox::currentIndexChanged, this, &ModificaCAMPI::List4_Click);
    connect(Command1, &QPushButton::clicked, this, &ModificaCAMPI::Command1_Click);
    connect(Command3, &QPushButton::clicked, this, &ModificaCAMPI::Command3_Click);
    // The window sees the keys before its controls.
    qApp->installEventFilter(this);
}

// ---- opening and layout -----------------------------------------------------------------------------

void ModificaCAMPI::Form_Load()
{
    Timer1->start();
    tryStep([this] {
        const QRect schermo = QGuiApplication::primaryScreen()->geometry();
        const int alto = std::min(height(), schermo.height());
        setGeometry(schermo.left(), schermo.top() + (schermo.height() - alto) / 2, schermo.width(), alto);
    });
    tryStep([this] {
        const QColor fondo = palette().color(QPalette::Window), chiaro(240, 240, 240);
        sfondo_righe(this, twY(height()), tw(width()), fondo, fondo, chiaro, chiaro);
    });

    // The grid shows the list's columns, hidden ones hidden.
    tryStep([this] {
        Lista *lista = Lista::existing();
        if (!lista)
            return;
        vb::GridColumns &loro = lista->TDBGrid1->Columns();
        vb::GridColumns &nostre = TDBGrid1->Columns();
        for (int i = 0; i < loro.Count(); ++i) {
            if (i >= nostre.Count())
                nostre.Add(i);
            const vb::GridColumn &da = loro(i);
            vb::GridColumn &a = nostre(i);
            a.setCaption(da.Caption());
            a.setDataField(da.DataField());
            a.setWidth(da.Width());
            a.setVisible(da.Visible());
            a.setAlignment(da.Alignment());
        }
    });

    carica_altro();
    tryStep([this] { Lingue::traduci_form(this, FileLingua); });
    Label5->setText(DescrFiltro.isEmpty() ? T(QStringLiteral("Nessun Filtro"))
                                          : T(QStringLiteral("Filtro Attivo su")) + QStringLiteral(": ") + DescrFiltro);
    Form_Resize();
}

void ModificaCAMPI::resizeEvent(QResizeEvent *event)
{
    vb::Form::resizeEvent(event);
    if (isFormLoaded())
        Form_Resize();
}

void ModificaCAMPI::Form_Resize()
{
    const int larghezza = tw(width()), altezza = twY(height());
    tryStep([&] {
        const int w = larghezza - (tw(TDBGrid1->x()) + 200);
        const int h = altezza - (twY(TDBGrid1->y()) + 900);
        if (w <= 0 || h <= 0)
            throw VbError(QStringLiteral("Valore della proprietà non valido"), 380);
        TDBGrid1->resize(px(w), pxY(h));
    });
    tryStep([&] {
        Command3->move(px(larghezza - (tw(Command3->width()) + 200)),
                       pxY(twY(TDBGrid1->y()) + twY(TDBGrid1->height()) + 50));
        RecordT->move(RecordT->x(), Command3->y() + (Command3->height() - RecordT->height()) / 2);
    });
    tryStep([&] { SSPanel1->move(px(larghezza - (tw(SSPanel1->width()) + 200)), SSPanel1->y()); });
    // The warning stays over the middle of the grid.
    Picture1->move(TDBGrid1->x() + std::max(0, (TDBGrid1->width() - Picture1->width()) / 2),
                   TDBGrid1->y() + std::max(0, (TDBGrid1->height() - Picture1->height()) / 2));
}

void ModificaCAMPI::Timer1_Timer() { Picture1->hide(); }

void ModificaCAMPI::Form_KeyDown() { Picture1->hide(); }

bool ModificaCAMPI::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        if (w == this || isAncestorOf(w)) {
            Form_KeyDown();
            // Values are typed in capitals (List3_KeyPress, List4_KeyPress).
            auto *k = static_cast<QKeyEvent *>(event);
            const bool valore = List3->isAncestorOf(w) || w == List3 || w == List4;
            const QString su = vb::UCase(k->text());
            if (valore && su != k->text()) {
                QKeyEvent maiuscolo(QEvent::KeyPress, k->key(), k->modifiers(), su, k->isAutoRepeat(), k->count());
                QCoreApplication::sendEvent(watched, &maiuscolo);
                return true;
            }
        }
    }
    return vb::Form::eventFilter(watched, event);
}

void ModificaCAMPI::Form_QueryUnload(bool &cancel, int unloadMode)
{
    Q_UNUSED(unloadMode);
    // Not while a pass is writing.
    if (m_inCorso)
        cancel = true;
}

void ModificaCAMPI::Form_Unload(bool &cancel)
{
    Q_UNUSED(cancel);
    Timer1->stop();
    qApp->removeEventFilter(this);
    tryStep([this] { Data1->close(); });
    tryStep([this] { DataX->close(); });
}

void ModificaCAMPI::Command3_Click() { Unload(); }

// ---- field list and values --------------------------------------------------------------------------

void ModificaCAMPI::carica_altro()
{
    tryStep([this] {
        List4->move(List3->pos());
        List4->hide();
    });
    Lista *lista = Lista::existing();
    tryStep([&] { Data1->setDatabaseName(lista ? lista->Data1->databaseName() : PercorsoDB); });
    // Filled quietly, then the first entry chosen once.
    const QSignalBlocker quiet(Combo1);
    tryStep([&] {
        if (!lista)
            return;
        db::Recordset rs = lista->Data1->recordset();
        vb::GridColumns &colonne = lista->TDBGrid1->Columns();
        for (int i = 0; i < colonne.Count(); ++i) {
            const vb::GridColumn &c = colonne(i);
            if (c.Caption().isEmpty() || c.DataField().isEmpty())
                continue;
            // Both lists grow together or not at all, so that they stay side by side.
            tryStep([&] {
                const int indice = rs.fieldIndex(c.DataField());
                if (indice < 0)
                    throw VbError(c.DataField(), 3265);
                const int tipo = rs.fieldDef(indice).type;
                Combo1->addItem(c.Caption() + QString::number(tipo));
                List1->addItem(c.DataField());
            });
        }
    });
    Combo1->addItem(T(QStringLiteral("Occupazione Lista")));
    List1->addItem(QStringLiteral("Occupazione"));
    Combo1->setCurrentIndex(0);
    Combo1_Click();
}

void ModificaCAMPI::Combo1_Click()
{
    carica_valori();
    if (!valore_libero) {
        List3->setCurrentIndex(0);
        List4->setCurrentIndex(0);
    }
}

void ModificaCAMPI::carica_valori()
{
    {
        const QSignalBlocker q3(List3), q4(List4);
        List4->setEnabled(false);
        List4->hide();
        List3->show();
        List3->clear();
        List4->clear();
    }
    valore_libero = true;
    const int scelta = Combo1->currentIndex();
    QListWidgetItem *voce = List1->item(scelta);
    const QString f = voce ? voce->text() : QString();
    const QString minuscolo = vb::LCase(f);
    if (minuscolo == QLatin1String("occupazione") || minuscolo == QLatin1String("paese") ||
        minuscolo == QLatin1String("tipo"))
        valore_libero = false;
    List3->setCurrentIndex(-1);
    List3->clearEditText();

    if (scelta < 0) {
        // Never without a field: the first entry, chosen as by the user.
        if (Combo1->count() > 0) {
            {
                const QSignalBlocker quiet(Combo1);
                Combo1->setCurrentIndex(0);
            }
            Combo1_Click();
        }
        return;
    }

    // Coded fields: the names of the list's code box (its item 0 is "all"), the code k beside name k.
    int box = -1;
    if (minuscolo == QLatin1String("occupazione"))
        box = 4;
    else if (minuscolo == QLatin1String("tipo"))
        box = 1;
    else if (minuscolo == QLatin1String("paese"))
        box = 6;
    if (box >= 0) {
        tryStep([&] {
            Lista *lista = Lista::existing();
            if (!lista)
                return;
            const QComboBox &codici = lista->Combo1[box];
            const QSignalBlocker q3(List3), q4(List4);
            for (int k = 1; k < codici.count(); ++k) {
                List3->addItem(QString::number(k));
                List4->addItem(codici.itemText(k));
            }
        });
        List4->setEnabled(true);
        List4->show();
        List3->hide();
        return;
    }

    tryStep([&] {
        Data1->setRecordSource(QStringLiteral("select DISTINCT ") + f + QStringLiteral(" from SCHEDAP"));
        Data1->refresh();
    });
    const QSignalBlocker q3(List3);
    if (scelta == 0) {
        List3->addItem(msTesto[7].text());
        List3->addItem(msTesto[8].text());
    } else {
        tryStep([&] {
            for (db::Recordset rs = Data1->recordset(); !rs.eof(); rs.moveNext()) {
                const QVariant v = rs.value(0);
                if (!v.isNull())
                    List3->addItem(FiltroP::testoValore(v));
            }
        });
    }
    List3->setCurrentIndex(-1);
    List3->clearEditText();
}

void ModificaCAMPI::List4_Click()
{
    if (List4->currentIndex() >= 0)
        List3->setCurrentIndex(List4->currentIndex());
}

bool ModificaCAMPI::valoreScelto() const
{
    const int i = List3->currentIndex();
    return i >= 0 && List3->itemText(i) == List3->currentText();
}

// ---- the pass ---------------------------------------------------------------------------------------

ModificaCAMPI::Esito ModificaCAMPI::scrivi_campo(db::Database archivio, db::Recordset schede, const QString &campo,
                                                 const QString &testo, const std::function<void()> &cedi)
{
    Esito esito;
    const int colonnaId = schede.fieldIndex(QStringLiteral("id"));
    if (colonnaId < 0)
        throw VbError(QStringLiteral("Elemento non trovato nell'insieme: 'id'."), 3265);

    // The value as the field keeps it, converted and checked by the database layer once: every card
    // gets the same value, so a value the field refuses is refused by every card.
    QVariant scritto;
    {
        db::Recordset prova = archivio.openRecordset(QStringLiteral("select ") + campo +
                                                     QStringLiteral(" from SCHEDAP where id = 0"));
        const db::FieldDef campoDef = prova.fieldDef(0);
        const bool testuale = campoDef.type == db::dbText || campoDef.type == db::dbMemo;
        prova.addNew();
        try {
            prova.setValue(0, testuale ? QVariant(testo) : QVariant(vb::Val(testo)));
            scritto = prova.value(0);
            if (testuale && scritto.toString().isEmpty() && !campoDef.allowZeroLength)
                throw VbError(campoDef.name, 3315);
        } catch (const VbError &e) {
            if (!rifiuto(e.number()))
                throw;
            esito.rifiutate = schede.recordCount();
            return esito;
        }
        prova.cancelUpdate();
        prova.close();
    }

    const QString inizio =
        QStringLiteral("UPDATE SCHEDAP SET ") + db::tableSource(campo) + QStringLiteral(" = ?1 WHERE id ");
    db::Statement aggiorna(archivio, inizio + QStringLiteral("= ?2"));
    aggiorna.bind(1, scritto);
    // The cards go by groups of ids in one statement each; a group that a rule of the table refuses
    // goes again card by card, so that only the cards refused stay as they were.
    constexpr int kGruppo = 256;
    QString sqlGruppo = inizio + QStringLiteral("IN (?2");
    for (int k = 3; k <= kGruppo + 1; ++k)
        sqlGruppo += QStringLiteral(",?") + QString::number(k);
    db::Statement gruppo(archivio, sqlGruppo + QLatin1Char(')'));
    gruppo.bind(1, scritto);

    // Runs a prepared statement; the number of cards written, or -1 when a rule of the table refused.
    // Any other failure (of the archive, or a rule that took the transaction with it) goes on: what was
    // written before is undone, what follows must not be written.
    const auto esegui = [](db::Statement &st) {
        try {
            return st.execute();
        } catch (const VbError &e) {
            if (e.number() == 3022)
                return -1;
            throw;
        }
    };
    const auto unaScheda = [&](qint64 id) {
        aggiorna.bind(2, id);
        const int righe = esegui(aggiorna);
        if (righe > 0)
            ++esito.cambiate;
        else
            ++esito.rifiutate;  // the card is gone, or a rule of the table refuses it
    };
    std::vector<qint64> ids;
    ids.reserve(kGruppo);
    const auto scriviGruppo = [&] {
        if (ids.empty())
            return;
        if (int(ids.size()) == kGruppo) {
            for (int k = 0; k < kGruppo; ++k)
                gruppo.bind(k + 2, ids[size_t(k)]);
            const int righe = esegui(gruppo);
            if (righe >= 0) {
                esito.cambiate += righe;
                esito.rifiutate += kGruppo - righe;  // cards gone meanwhile
                ids.clear();
                return;
            }
        }
        for (qint64 id : ids)
            unaScheda(id);
        ids.clear();
    };

    db::WriteTransaction transazione(archivio);
    if (!schede.eof())
        schede.moveFirst();
    for (; !schede.eof(); schede.moveNext()) {
        try {
            ids.push_back(schede.value(colonnaId).toLongLong());
        } catch (const VbError &e) {
            if (e.number() != 3167)
                throw;
            ++esito.rifiutate;  // deleted meanwhile
            continue;
        }
        if (int(ids.size()) == kGruppo) {
            scriviGruppo();
            if (cedi)
                cedi();
        }
    }
    scriviGruppo();
    transazione.commit();
    return esito;
}

void ModificaCAMPI::Command1_Click()
{
    if (m_inCorso)
        return;
    const bool scelto = valoreScelto();
    if (!scelto && !valore_libero) {
        vb::MsgBox(T(QStringLiteral("Valore non corretto! Selezionare un valore dalla lista!")), vb::vbCritical,
                   T(QStringLiteral("Errore")));
        return;
    }
    if (!scelto && List3->currentText().isEmpty()) {
        vb::MsgBox(T(QStringLiteral("Inserisci un valore o selezionalo dalla lista!")), vb::vbCritical,
                   T(QStringLiteral("Errore")));
        return;
    }

    // The warning names the list's filter; the set may also be the rows selected in the list.
    QString avviso;
    if (!DescrFiltro.isEmpty())
        avviso = T(QStringLiteral("ATTENZIONE HAI APPLICATO QUESTO FILTRO: ")) + DescrFiltro + kCr +
                 QStringLiteral("LA MODIFICA VERRA' A QUESTI RECORDS!");
    else
        avviso = T(QStringLiteral("ATTENZIONE NON HAI APPLICATO NESSUN FILTRO!!!")) + kCr +
                 QStringLiteral("LA MODIFICA VERRA' APPLICATTA A TUTTI I RECORDS DEL FILE!");
    avviso += kCr + T(QStringLiteral("Operazione non annullabile! Vuoi Contiunuare comumque?"));
    if (vb::MsgBox(avviso, vb::vbYesNo + vb::vbCritical, T(QStringLiteral("Attenzione"))) != vb::vbYes)
        return;

    const QString valore = List3->currentText();
    const QString campo = List1->item(Combo1->currentIndex()) ? List1->item(Combo1->currentIndex())->text() : QString();

    m_inCorso = true;
    Esito esito;
    QString errore;
    {
        vb::HourGlass clessidra;
        // The set as the archive holds it now; its cards are those of this reading, whatever the pass
        // does to the fields of the query.
        try {
            DataX->refresh();
        } catch (const std::exception &e) {
            errore = QString::fromUtf8(e.what());
        }
        setEnabled(false);
        vb::DoEvents();
        if (errore.isEmpty()) {
            // The windows repaint while the pass runs.
            vb::Cadence cadenza;
            cadenza.due();
            auto cedi = [&cadenza] { cadenza.yield(); };
            try {
                db::Recordset insieme;
                const QString chiavi = soloChiavi(DataX->recordSource());
                if (!chiavi.isEmpty())
                    tryStep([&] { insieme = DataX->database().openRecordset(chiavi); });
                if (insieme.isNull())
                    insieme = DataX->recordset().clone();
                esito = scrivi_campo(DataX->database(), insieme, campo, valore, cedi);
            } catch (const VbError &e) {
                errore = e.description();
            } catch (const std::exception &e) {
                errore = QString::fromUtf8(e.what());
            }
        }
        setEnabled(true);
        // The grid shows the cards as written (the pass wrote them beside its recordset).
        tryStep([this] { DataX->recordset().moveFirst(); });
        tryStep([this] { TDBGrid1->Refresh(); });
    }
    m_inCorso = false;

    if (!errore.isEmpty()) {
        vb::MsgBox(T(QStringLiteral("Nessuna scheda è stata modificata:")) + kCr + errore, vb::vbCritical,
                   T(QStringLiteral("Errore")));
        return;
    }
    const QString resoconto =
        T(QStringLiteral("Schede modificate:")) + QStringLiteral(" ") + vb::CStrNum(esito.cambiate) + kCr +
        T(QStringLiteral("Schede che non accettano il valore (rimaste come erano):")) + QStringLiteral(" ") +
        vb::CStrNum(esito.rifiutate);
    vb::MsgBox(resoconto, esito.rifiutate > 0 ? vb::vbExclamation : vb::vbInformation,
               T(QStringLiteral("Modifica Campi")));
}
