/*
 * Runs the "Processo Strutturale" window. Form_Load points both data controls at the archive open
 * in the list and binds Data1 to testa, and each move in Data1 (Data1_Reposition) reloads Data2
 * with that council's liste rows, oldest quarter first. The entry panel checks a new council and
 * then writes its quarter rows and its testa row together. The row buttons add or remove one
 * quarter at either end of the series shown. Command6 builds the curve points from a clone of
 * Data2 and a separate read of the comparison council. Every quarter date falls on the 21st of
 * March, June, September or December.
 */
#include "history/TotStru.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMap>
#include <QTimer>

#include "history/VAcons.h"
#include "history/maiuscole.h"
#include "list/Lista.h"
#include "platform/db/transaction.h"
#include "platform/forms/controls.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "common/CasellaCodice.h"

namespace {

// The archive open in the list.
QString archivioAperto()
{
    // When the list window exists, its data control's database is used, so this window edits the
    // same archive as the list; only otherwise the global path.
    if (Lista *l = Lista::existing())
        return l->Data1->databaseName();
    return Globali::PercorsoDB;
}

// Any error while reading the recordset counts as "no row", and so does a null recordset or one at
// EOF or BOF.
bool haRiga(const db::DataControl *data)
{
    const db::Recordset rs = data->recordset();
    bool si = false;
    tryStep([&] { si = !rs.isNull() && !rs.eof() && !rs.bof(); });
    return si;
}

// Ordering by data makes the first row the earliest quarter and the last row the latest, which
// aggiungiTrimestre and cancellaTrimestre rely on with moveFirst and moveLast.
QString sqlListe(const QString &consiglio)
{
    return QStringLiteral("select * from liste where consiglio =") + vb::SqlQuote(consiglio)
        + QStringLiteral(" Order By data");
}

// A count read from liste: -1 when empty.
double conteggio(const QVariant &v)
{
    // -1 keeps an empty count apart from a real 0 in the curve points: a null numero gives -1, a
    // numero of 12 gives 12.
    return (v.isValid() && !v.isNull()) ? v.toDouble() : -1;
}

}  // namespace

TotStru::TotStru()
{
    setObjectName(QStringLiteral("TotStru"));
    setCaption(QStringLiteral("Processo Strutturale..."));
    setFixedSize(720, 470);

    auto casella = [](QWidget *dove, const char *nome, int lunghezza, const QRect &r) {
        auto *t = vb::placeControl<QLineEdit>(dove, nome, r);
        t->setMaxLength(lunghezza);
        vb::setKeepTexts(t);
        return t;
    };

    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    Data2 = new db::DataControl(this);
    Data2->setObjectName(QStringLiteral("Data2"));

    auto griglia = [this](const char *nome, const QRect &r, db::DataControl *dati) {
        auto *g = vb::placeControl<vb::DataGrid>(this, nome, r);
        g->setMultiSelect(vb::dbgMultiSelectNone);
        g->setDataSource(dati);
        return g;
    };
    // Each column is added at index Count, so columns appear in the order of the calls below.
    auto colonna = [](vb::DataGrid *g, const QString &titolo, const QString &campo, int larghezza) -> vb::GridColumn & {
        vb::GridColumn &c = g->Columns().Add(g->Columns().Count());
        c.setCaption(titolo);
        c.setDataField(campo);
        c.setWidth(larghezza);
        return c;
    };
    TDBGrid1 = griglia("TDBGrid1", QRect(8, 8, 300, 250), Data1);
    colonna(TDBGrid1, QStringLiteral("Consigli"), QStringLiteral("consiglio"), 3900);
    TDBGrid2 = griglia("TDBGrid2", QRect(320, 8, 390, 340), Data2);
    // The quarter's date cannot be edited in the grid; only the "Totale" count can be typed.
    vb::GridColumn &date = colonna(TDBGrid2, QStringLiteral("Date"), QStringLiteral("data"), 2700);
    date.setNumberFormat(QStringLiteral("mmmm yyyy"));
    date.setLocked(true);
    colonna(TDBGrid2, QStringLiteral("Totale"), QStringLiteral("numero"), 1800);
    TDBGrid2->setAllowUpdate(true);
    TDBGrid2->setTextTranslation([](const QString &testo) { return Lingue::tradotto(testo); });
    // A quarter row deleted meanwhile comes back only into its council's series, and only once.
    TDBGrid2->setNewRowCheck([this](const db::Recordset::RowImage &riga) { return trimestreNuovo(riga); });

    Command2 = vb::placeButton(this, "Command2", QStringLiteral("Elimina"), QRect(8, 266, 96, 28));
    Command7 = vb::placeButton(this, "Command7", QStringLiteral("Varia"), QRect(110, 266, 96, 28));
    Command1 = vb::placeButton(this, "Command1", QStringLiteral(" Aggiungi"), QRect(212, 266, 96, 28));
    Command3 = vb::placeButton(this, "Command3", QStringLiteral("Esci"), QRect(8, 300, 96, 28));

    Label5 = vb::placeLabel(this, "Label5", QStringLiteral("Consiglio di Confronto:"), QRect(8, 410, 220, 20));
    Combo3 = vb::placeControl<QComboBox>(this, "Combo3", QRect(8, 432, 200, 28));
    vb::setKeepTexts(Combo3);
    Command6 = vb::placeButton(this, "Command6", QStringLiteral("EXCEL"), QRect(216, 432, 92, 28));

    SSPanel1 = new QFrame(this);
    SSPanel1->setObjectName(QStringLiteral("SSPanel1"));
    SSPanel1->setFrameShape(QFrame::StyledPanel);
    SSPanel1->setGeometry(320, 356, 390, 76);
    Command10 = vb::placeButton(SSPanel1, "Command10", QStringLiteral("Cancella Primo"), QRect(8, 6, 180, 28));
    Command12 = vb::placeButton(SSPanel1, "Command12", QStringLiteral("Cancella Ultimo"), QRect(200, 6, 180, 28));
    Command11 = vb::placeButton(SSPanel1, "Command11", QStringLiteral("Aggiungi Primo"), QRect(8, 40, 180, 28));
    Command13 = vb::placeButton(SSPanel1, "Command13", QStringLiteral("Aggiungi Ultimo"), QRect(200, 40, 180, 28));

    // The entry panel covers the buttons at the lower left while it is shown.
    BaseX = new QFrame(this);
    BaseX->setObjectName(QStringLiteral("BaseX"));
    BaseX->setFrameShape(QFrame::StyledPanel);
    BaseX->setAutoFillBackground(true);
    BaseX->setGeometry(0, 262, 316, 208);
    CLabel1 = vb::placeLabel(BaseX, "CLabel1", QStringLiteral("Consiglio:"), QRect(8, 10, 80, 24));
    Text1 = casella(BaseX, "Text1", 100, QRect(90, 8, 216, 26));
    codiceText1 = new CasellaCodice(Text1, CasellaCodice::Dopo::Rimetti);
    Label1 = vb::placeLabel(BaseX, "Label1", QStringLiteral(" Da Mese:"), QRect(8, 48, 80, 24));
    Combo1 = vb::placeControl<QComboBox>(BaseX, "Combo1", QRect(90, 46, 110, 26));
    Label2 = vb::placeLabel(BaseX, "Label2", QStringLiteral("Da Anno:"), QRect(206, 48, 56, 24));
    Text2 = casella(BaseX, "Text2", 4, QRect(262, 46, 46, 26));
    Label3 = vb::placeLabel(BaseX, "Label3", QStringLiteral("A Mese:"), QRect(8, 86, 80, 24));
    Combo2 = vb::placeControl<QComboBox>(BaseX, "Combo2", QRect(90, 84, 110, 26));
    Label4 = vb::placeLabel(BaseX, "Label4", QStringLiteral("Da Anno:"), QRect(206, 86, 56, 24));
    Text3 = casella(BaseX, "Text3", 4, QRect(262, 84, 46, 26));
    Command5 = vb::placeButton(BaseX, "Command5", QStringLiteral("Annulla"), QRect(120, 130, 90, 28));
    Command4 = vb::placeButton(BaseX, "Command4", QStringLiteral("Conferma"), QRect(216, 130, 90, 28));
    // While the entry panel is open, Enter confirms it and Esc closes it; otherwise Esc is "Esci" (the
    // panel disables what it covers).
    Command4->setDefault(true);
    vb::setCancel(Command5);
    vb::setCancel(Command3);
    BaseX->hide();

    // Index 0 is the title of every message box; messaggio(indice) shows text 1 to 6 under it.
    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("ATTENZIONE")},
                                     {1, QStringLiteral("Vuoi Cancellare questa registrazione!?")},
                                     {2, QStringLiteral("Completa dati!")},
                                     {3, QStringLiteral("Anno Errato!")},
                                     {4, QStringLiteral("Il scecondo anno deve essere maggiore del primo!!!")},
                                     {5, QStringLiteral("Consiglio Già inserito!")},
                                     {6, QStringLiteral("Codice del consiglio non valido!")}});

    // These boxes get their key presses checked first in eventFilter.
    for (QWidget *w : {static_cast<QWidget *>(Text1), static_cast<QWidget *>(Text2),
                       static_cast<QWidget *>(Text3), static_cast<QWidget *>(Combo3)})
        w->installEventFilter(this);

    connect(Command1, &QPushButton::clicked, this, &TotStru::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &TotStru::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &TotStru::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &TotStru::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &TotStru::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &TotStru::Command6_Click);
    connect(Command7, &QPushButton::clicked, this, &TotStru::Command7_Click);
    connect(Command10, &QPushButton::clicked, this, &TotStru::Command10_Click);
    connect(Command11, &QPushButton::clicked, this, &TotStru::Command11_Click);
    connect(Command12, &QPushButton::clicked, this, &TotStru::Command12_Click);
    connect(Command13, &QPushButton::clicked, this, &TotStru::Command13_Click);
    connect(Data1, &db::DataControl::Reposition, this, &TotStru::Data1_Reposition);
    connect(Data2, &db::DataControl::Reposition, this, &TotStru::Data2_Reposition);
}

void TotStru::Form_Load()
{
    vb::centreOnScreen(this);
    const QString archivio = archivioAperto();
    Data2->setDatabaseName(archivio);
    Data1->setDatabaseName(archivio);
    Data1->setRecordSource(QStringLiteral("select * from testa order by id"));
    // When the refresh fails, Data1_Reposition is called directly so that Data2 and the quarter
    // grid still get a consistent state.
    if (!tryStep([this] { Data1->refresh(); }))
        Data1_Reposition();
    for (vb::DataGrid *g : {TDBGrid1, TDBGrid2})
        for (int i = 0; i < g->Columns().Count(); ++i)
            g->Columns(i).setCaption(Lingue::tradotto(g->Columns(i).Caption()));
    const QLocale qui;
    // Combo index i stands for month 3*(i+1) (0 March, 3 December), the mapping Command4_Click
    // uses; the fixed year and day only serve to format the month's name.
    for (QComboBox *c : {Combo1, Combo2})
        for (int m : {3, 6, 9, 12})
            c->addItem(qui.toString(QDate(1970, m, 21), QStringLiteral("MMMM")));
    carica_la_combo();
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}

QString TotStru::consiglioCorrente() const
{
    QString c;
    if (haRiga(Data1))
        tryStep([&] { c = Data1->recordset().value(QStringLiteral("consiglio")).toString(); });
    return c;
}

// Returns a non-empty message, which the grid shows, when the row must not be stored, and an empty
// string when it may.
QString TotStru::trimestreNuovo(const db::Recordset::RowImage &riga)
{
    // The row's council and its quarter, the latter as stored (compared with the stored quarters).
    const auto campo = [](const db::Recordset::RowImage &r, const char *nome) {
        // Field names are matched without regard to case; a missing field gives an invalid
        // QVariant, which becomes an empty council or a date that matches no stored value.
        for (int k = 0; k < r.fields.size(); ++k)
            if (r.fields[k].compare(QLatin1String(nome), Qt::CaseInsensitive) == 0)
                return r.values.value(k);
        return QVariant();
    };
    const QString consiglio = campo(riga, "consiglio").toString();
    const QVariant data = campo(riga, "data");
    db::Database archivio = Data2->database();
    db::Recordset testa = archivio.openRecordset(
        QStringLiteral("select count(*) from testa where consiglio = ") + vb::SqlQuote(consiglio), db::RecordsetType::Snapshot);
    // No testa row for the council means it is no longer followed, so the row is refused whatever
    // its date.
    if (testa.value(0).toLongLong() == 0) {
        // Once the user has been told, the window shows the councils still followed.
        QTimer::singleShot(0, this, [this] {
            tryStep([this] { Data1->refresh(); });
            carica_la_combo();
        });
        return Lingue::tradotto(QStringLiteral("Il consiglio \"%1\" è stato eliminato dalla storia strutturale: la riga "
                                               "non è registrata."))
            .arg(consiglio);
    }
    db::Recordset liste = archivio.openRecordset(sqlListe(consiglio));
    // The date is compared as the stored QVariant, so only a stored quarter with the same value
    // blocks the row; the first match stops the scan.
    for (; !liste.eof(); liste.moveNext())
        if (campo(liste.image(), "data") == data)
            return Lingue::tradotto(QStringLiteral("Il consiglio \"%1\" ha già una riga per %2: la riga non è "
                                                   "registrata di nuovo."))
                .arg(consiglio, vb::FormatDMY(liste.value(QStringLiteral("data")).toDate()));
    return QString();
}

void TotStru::messaggio(int indice)
{
    vb::MsgBox(msTesto[indice].text(), vb::vbOKOnly, msTesto[0].text());
}

// ---- council and quarter views ---------------------------------------------------------------------

void TotStru::Data1_Reposition()
{
    // Without a current council the quarter grid is hidden and Data2 is switched off the previous
    // council's series.
    if (!haRiga(Data1)) {
        TDBGrid2->hide();
        Data2->setRecordSource(QStringLiteral("select * from liste where id = 0"));
        tryStep([this] { Data2->refresh(); });
        return;
    }
    // The quarter grid is shown only when the selected council has at least one liste row.
    tryStep([this] { Data2->setRecordSource(sqlListe(Data1->recordset().value(QStringLiteral("consiglio")).toString())); });
    tryStep([this] { Data2->refresh(); });
    TDBGrid2->setVisible(haRiga(Data2));
}

void TotStru::Data2_Reposition()
{
    // The row buttons live on this panel, so they can be pressed only while the series shown has a
    // current row.
    SSPanel1->setVisible(haRiga(Data2));
}

void TotStru::carica_la_combo()
{
    // The combo always keeps "(nessuno)" at index 0; if reading testa fails, only the councils
    // read before the error follow it.
    Combo3->clear();
    Combo3->addItem(Lingue::tradotto(QStringLiteral("(nessuno)")));
    Combo3->setCurrentIndex(0);
    tryStep([this] {
        // testa is read through a connection of its own, closed at the end, rather than through
        // Data1's recordset.
        db::Database d = db::openDatabase(archivioAperto(), true);
        db::Recordset rs = d.openRecordset(QStringLiteral("select * from testa order by id"), db::RecordsetType::Snapshot);
        for (; !rs.eof(); rs.moveNext())
            Combo3->addItem(rs.value(QStringLiteral("consiglio")).toString());
        d.close();
    });
}

// ---- entry of a new council ------------------------------------------------------------------------

void TotStru::Command1_Click()
{
    Text1->clear();
    Text2->clear();
    Text3->clear();
    // No month chosen, which Command4_Click treats as incomplete input.
    Combo1->setCurrentIndex(-1);
    Combo2->setCurrentIndex(-1);
    BaseX->move(0, BaseX->y());
    mostraIngresso(true);
    Text1->setFocus();
}

void TotStru::Command5_Click()
{
    mostraIngresso(false);
}

void TotStru::mostraIngresso(bool si)
{
    // Raised so that it is drawn over the lower-left buttons it covers.
    BaseX->setVisible(si);
    if (si)
        BaseX->raise();
    // What the panel covers cannot be reached with the keyboard either while it is open.
    for (QWidget *w : {static_cast<QWidget *>(Command2), static_cast<QWidget *>(Command7), static_cast<QWidget *>(Command1),
                       static_cast<QWidget *>(Command3), static_cast<QWidget *>(Combo3), static_cast<QWidget *>(Command6)})
        w->setEnabled(!si);
}

// Checks run in this order and stop at the first failure: missing input (2), malformed code (6),
// start year and then end year outside 1960 to the current year (3), start year not before end
// year (4), council already in testa (5). As the years must differ, a range inside one year, such
// as March to December 2020, is refused.
void TotStru::Command4_Click()
{
    const QString codice = Text1->text();
    if (codice.isEmpty() || Combo1->currentIndex() < 0 || Combo2->currentIndex() < 0) {
        messaggio(2);
        return;
    }
    if (!Globali::codice_valido(codice)) {
        messaggio(6);
        Text1->setFocus();
        return;
    }
    const int annoCorrente = vb::Today().year();
    const double da = vb::Val(Text2->text());
    const double a = vb::Val(Text3->text());
    if (da > annoCorrente || da < 1960) {
        messaggio(3);
        Text2->setFocus();
        return;
    }
    if (a > annoCorrente || a < 1960) {
        messaggio(3);
        Text3->setFocus();
        return;
    }
    if (da >= a) {
        messaggio(4);
        Text3->setFocus();
        return;
    }
    const QString criterio = QStringLiteral("consiglio = ") + vb::SqlQuote(codice);
    bool trovato = false;
    tryStep([&] {
        db::Recordset rs = Data1->recordset();
        rs.findFirst(criterio);
        trovato = !rs.noMatch();
    });
    if (trovato) {
        messaggio(5);
        return;
    }

    // The quarter rows, then the council row, in one transaction.
    const int annoDa = int(da), annoA = int(a);
    // The end quarter's date: with Combo2 at index 2 and year 2021 it is 21 September 2021.
    const QDate fine(annoA, 3 * (Combo2->currentIndex() + 1), 21);
    try {
        db::Recordset testa = Data1->recordset();
        // liste rows are added first and the testa row last; an error anywhere leaves neither in
        // the archive.
        db::inTransaction(Data1->database(), [&] {
            db::Recordset liste = Data1->database().openRecordset(QStringLiteral("select * from liste where id = 0"));
            // Walks quarter by quarter from the start month, and after December (15) wraps to
            // March of the next year. Example: from December 2019 to March 2020 it writes
            // 2019-12-21 and 2020-03-21, then stops because 2020-06-21 is past the end. Since the
            // start year is lower, at least one row is written.
            int m = 3 * (Combo1->currentIndex() + 1);
            int y = annoDa;
            while (QDate(y, m, 21) <= fine) {
                liste.addNew();
                liste.setValue(QStringLiteral("consiglio"), codice);
                liste.setValue(QStringLiteral("data"), QDate(y, m, 21));
                liste.update();
                m += 3;
                if (m == 15) {
                    m = 3;
                    ++y;
                }
            }
            liste.close();
            testa.addNew();
            testa.setValue(QStringLiteral("consiglio"), codice);
            testa.update();
        });
        // Takes the council grid to testa's last row once the transaction is done.
        testa.moveLast();
    } catch (const std::exception &e) {
        vb::ShowError(e);
        tryStep([this] { Data1->refresh(); });
        return;
    }
    mostraIngresso(false);
    // The new council becomes a comparison choice; the box also goes back to "(nessuno)".
    carica_la_combo();
}

// ---- deleting a council ----------------------------------------------------------------------------

void TotStru::Command2_Click()
{
    if (!haRiga(Data1))
        return;
    // The confirmation uses text 1 under title 0; any answer but Yes leaves everything as it is.
    if (vb::MsgBox(msTesto[1].text(), vb::vbYesNo | vb::vbQuestion, msTesto[0].text()) != vb::vbYes)
        return;
    const QString codice = consiglioCorrente();
    try {
        db::inTransaction(Data1->database(), [&] {
            // The council's quarter rows and then its current testa row go in one transaction;
            // whether it succeeds or fails, both views and the combo are reloaded afterwards.
            Data1->database().execute(QStringLiteral("delete * from liste where consiglio =") + vb::SqlQuote(codice));
            Data1->recordset().deleteRecord();
        });
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
    tryStep([this] { Data1->refresh(); });
    carica_la_combo();
}

// ---- row buttons -----------------------------------------------------------------------------------

void TotStru::aggiungiTrimestre(bool prima)
{
    try {
        db::Recordset rs = Data2->recordset();
        if (prima)
            rs.moveFirst();
        else
            rs.moveLast();
        // prima reads the earliest quarter, otherwise the latest; a row without a date stops with
        // error 94 shown to the user.
        const QDate da = rs.value(QStringLiteral("data")).toDate();
        const QString consiglio = rs.value(QStringLiteral("consiglio")).toString();
        if (!da.isValid())
            throw VbError(Lingue::tradotto(QStringLiteral("Data del trimestre mancante")), 94);
        // One quarter before or after, with the year carried over: last 2023-12-21 gives 15, so
        // 2024-03-21; first 2020-03-21 gives 0, so 2019-12-21.
        int m = da.month() + (prima ? -3 : 3);
        int y = da.year();
        if (m < 1) {
            m = 12;
            --y;
        } else if (m > 12) {
            m = 3;
            ++y;
        }
        rs.addNew();
        rs.setValue(QStringLiteral("consiglio"), consiglio);
        rs.setValue(QStringLiteral("data"), QDate(y, m, 21));
        rs.update();
        // After the refresh, an added last quarter is made the current row so that it is visible.
        Data2->refresh();
        if (!prima)
            Data2->recordset().moveLast();
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
}

void TotStru::cancellaTrimestre(bool prima)
{
    try {
        db::Recordset rs = Data2->recordset();
        // The count is read with the recordset on its last row; fewer than two rows returns at
        // once, so a series never loses its only quarter.
        rs.moveLast();
        if (rs.recordCount() < 2)
            return;
        if (prima)
            rs.moveFirst();
        // Without prima the current row is still the last one, so the latest quarter is deleted.
        rs.deleteRecord();
        Data2->refresh();
        if (!prima)
            Data2->recordset().moveLast();
    } catch (const std::exception &e) {
        vb::ShowError(e);
    }
}

void TotStru::Command11_Click() { aggiungiTrimestre(true); }
void TotStru::Command13_Click() { aggiungiTrimestre(false); }
void TotStru::Command10_Click() { cancellaTrimestre(true); }
void TotStru::Command12_Click() { cancellaTrimestre(false); }

// ---- rename, growth curves, close ------------------------------------------------------------------

void TotStru::Command7_Click()
{
    if (!haRiga(Data1))
        return;
    VAcons &v = VAcons::instance();
    // VAcons receives the code of the selected council through its label before it is shown
    // modally.
    v.Label1->setText(consiglioCorrente());
    v.Show(vb::vbModal);
}

void TotStru::Command6_Click()
{
    // Nothing is written when the council shown has no quarter rows, either before or after Data2
    // is rebound to the selected council.
    if (!tryStep([this] { Data2->refresh(); }) || !haRiga(Data2))
        return;
    const QString consiglio = consiglioCorrente();
    Data2->setRecordSource(sqlListe(consiglio));
    if (!tryStep([this] { Data2->refresh(); }) || !haRiga(Data2))
        return;

    // The comparison council's counts by date (the first row of each date).
    QMap<QDate, double> confronto;
    QString primo;
    tryStep([&] { primo = Data2->recordset().value(QStringLiteral("consiglio")).toString(); });
    const QString scelto = Combo3->currentText();
    // The comparison is skipped when "(nessuno)" is chosen or when the choice is the council
    // shown.
    if (scelto != primo && scelto != Lingue::tradotto(QStringLiteral("(nessuno)"))) {
        tryStep([&] {
            db::Database d = db::openDatabase(archivioAperto(), true);
            db::Recordset rs = d.openRecordset(sqlListe(scelto), db::RecordsetType::Snapshot);
            for (; !rs.eof(); rs.moveNext()) {
                const QDate giorno = rs.value(QStringLiteral("data")).toDate();
                // For a date with more than one row, only the first row read sets the comparison
                // count.
                if (!confronto.contains(giorno))
                    confronto.insert(giorno, conteggio(rs.value(QStringLiteral("numero"))));
            }
            d.close();
        });
    }

    // The series, read through a copy of the quarter view so that the grid keeps its row.
    QVector<Globali::PuntoCurva> punti;
    if (!tryStep([&] {
            // A clone is walked so that the grid's current row does not move; any read error stops
            // before a workbook is written.
            for (db::Recordset rs = Data2->recordset().clone(); !rs.eof(); rs.moveNext()) {
                const QDate giorno = rs.value(QStringLiteral("data")).toDate();
                Globali::PuntoCurva p;
                // Points are keyed by the first of the quarter's month; a date missing from the
                // comparison council gives -1.
                p.mese = QDate(giorno.year(), giorno.month(), 1);
                p.conteggio = conteggio(rs.value(QStringLiteral("numero")));
                p.confronto = confronto.value(giorno, -1);
                punti << p;
            }
        })) {
        return;
    }
    // The wait cursor lasts until CurveDiCrescita returns.
    vb::HourGlass attesa(this);
    Globali::CurveDiCrescita(punti);
}

void TotStru::Command3_Click()
{
    Unload();
}

// ---- keys and focus --------------------------------------------------------------------------------

// A malformed code flashes red, then comes back as typed; the focus stays in the box.
void TotStru::Text1_LostFocus() { codiceText1->LostFocus(); }

bool TotStru::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        // scriviMaiuscolo handles Text1's keys first, and any key it handles is consumed.
        if (watched == Text1 && scriviMaiuscolo(Text1, k))
            return true;
        const QString testo = k->text();
        // Only single printable characters are filtered, so Backspace, arrows, Tab and Enter still
        // reach the boxes.
        if (testo.size() == 1 && testo.at(0).isPrint()) {
            if (watched == Combo3)
                return true;  // the comparison is only chosen, never typed
            if ((watched == Text2 || watched == Text3) && !testo.at(0).isDigit())
                return true;  // the years take digits only
        }
    }
    return vb::Form::eventFilter(watched, event);
}
