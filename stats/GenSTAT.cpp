/*
 * Builds the "Statistiche Generali" window and runs its reports. On load it turns the list
 * window's filter boxes into conditions on the premises and publications, and shows the filter's
 * description. Picking a level fills List1 with that level's councils. For a coordinator, picking
 * a council also builds CondConsStat, which leaves out the other coordinators nested in it. Each
 * report button goes through esegui, which disables the window, runs one generator and resets the
 * run state afterwards. A generator calls cede to let events run and to check whether a stop was
 * asked for.
 */
#include "stats/GenSTAT.h"

#include <QKeyEvent>
#include <QTimer>

#include <algorithm>

#include "list/Lista.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/CodiciConsiglio.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "stats/GenSTAT_p.h"
#include "stats/Temporanei.h"

namespace {

// Converts a rectangle given in twips to pixels, each coordinate on its own axis.
QRect twips(int left, int top, int width, int height)
{
    return QRect(vb::twipsToPixelsX(left), vb::twipsToPixelsY(top), vb::twipsToPixelsX(width),
                 vb::twipsToPixelsY(height));
}

// The premises fields the list's filter boxes are carried over to, in the grid's column order, and
// whether the publications table has the same field.
const struct {
    const char *campo;
    bool inPubblicazioni;
} kCampiRisorse[] = {
    {"consiglio", true}, {"paese", true},     {"Città", true},        {"Quartiere", true},
    {"Indirizzo", false}, {"telefono", false}, {"Responsabile", true},
};
// Parallel to kCampiRisorse by index: the constructor reads both with the same i, so the two
// tables must keep the same length and order.
const char *const kDidascalieRisorse[] = {"Consiglio", "Paese", "Città", "Quartiere",
                                          "Indirizzo", "Telefono", "Responsabile"};

}  // namespace

namespace genstat {

QString senzaSpazi(const QString &testo) { return testo.trimmed(); }

// Builds a trim call on the field that strips the same characters senzaSpazi strips in C++, so SQL
// and C++ trimming agree.
QString senzaSpaziSql(const QString &campo)
{
    // The characters QString::trimmed() takes for blanks.
    static const QString spazi = [] {
        QString t;
        for (char16_t c = 1; c < 0x3001; ++c)
            if (QChar::isSpace(c))
                t += QChar(c);
        return t;
    }();
    return QStringLiteral("trim(") + campo + QStringLiteral(", ") + vb::SqlQuote(spazi) + QStringLiteral(")");
}

// Invalid or null values give an empty string rather than a text such as "0".
QString testoCampo(const QVariant &v) { return v.isValid() && !v.isNull() ? v.toString() : QString(); }

// Null gives 0; a value that does not convert to a double falls back to vb::Val of its text.
double numeroCampo(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return 0;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : vb::Val(v.toString());
}

// The archive of the list window when that window exists, else Globali::PercorsoDB.
QString archivioAperto()
{
    if (Lista *lista = Lista::existing())
        return lista->Data1->databaseName();
    return Globali::PercorsoDB;
}

QString percorsoTempX() { return vb::AppFile(QStringLiteral("tempX.mdb")); }

}  // namespace genstat

GenSTAT::GenSTAT()
{
    setObjectName(QStringLiteral("GenSTAT"));
    setCaption(QStringLiteral("Statistiche Generali"));
    resize(vb::twipsToPixelsX(9420), vb::twipsToPixelsY(6150));

    // Registers each label in Label1 under the given index; the code uses indexes 0, 1 and 19.
    auto etichetta = [this](int indice, const QString &testo, const QRect &r) {
        auto *l = new QLabel(testo, this);
        l->setGeometry(r);
        Label1.add(indice, l);
    };
    auto bottone = [this](const char *nome, const QString &testo, const QRect &r) {
        auto *b = new QPushButton(testo, this);
        b->setObjectName(QLatin1String(nome));
        b->setGeometry(r);
        return b;
    };
    auto lista = [this](const char *nome, const QRect &r) {
        auto *l = new QListWidget(this);
        l->setObjectName(QLatin1String(nome));
        l->setGeometry(r);
        l->setUniformItemSizes(true);  // thousands of lines: each one selected in turn during a run
        vb::setKeepTexts(l);           // council codes and names
        return l;
    };

    etichetta(0, QStringLiteral("Tipo statistica:"), twips(120, 120, 1800, 255));
    auto *tipo = new QComboBox(this);
    tipo->setGeometry(twips(1980, 90, 3000, 315));
    // Combo1 uses only indexes 0 and 2. The level box is editable with NoInsert, so typed text
    // never becomes an item; indiceLivello depends on that.
    Combo1.add(0, tipo);
    etichetta(19, QStringLiteral("Livello:"), twips(120, 540, 1800, 255));
    auto *livello = new QComboBox(this);
    livello->setEditable(true);
    livello->setInsertPolicy(QComboBox::NoInsert);
    livello->setGeometry(twips(1980, 510, 3000, 315));
    Combo1.add(2, livello);

    List1 = lista("List1", twips(120, 960, 4860, 2280));
    etichetta(1, QStringLiteral("Consigli in Elaborazione:"), twips(5160, 120, 4000, 255));
    List2 = lista("List2", twips(5160, 420, 4080, 2820));
    // Same geometry as List2, hidden; the two lists are filled in parallel, line by line.
    List3 = lista("List3", twips(5160, 420, 4080, 2820));
    List3->hide();

    Command1 = bottone("Command1", QStringLiteral("Statistica Generale"), twips(120, 3420, 2200, 420));
    Command3 = bottone("Command3", QStringLiteral("Statistica Paesi"), twips(2420, 3420, 2200, 420));
    Command6 = bottone("Command6", QStringLiteral("Statistica Città"), twips(4720, 3420, 2200, 420));
    SSCheck1 = new QCheckBox(QStringLiteral("Solo Paesi/Città"), this);
    SSCheck1->setObjectName(QStringLiteral("SSCheck1"));
    SSCheck1->setGeometry(twips(7040, 3480, 2200, 315));
    Command2 = bottone("Command2", QStringLiteral("Rigenera Ultima"), twips(120, 3960, 2200, 420));
    Command2->hide();
    Command7 = bottone("Command7", QStringLiteral("Interrompi"), twips(2420, 3960, 2200, 420));
    Command4 = bottone("Command4", QStringLiteral("Esci"), twips(7040, 3960, 2200, 420));
    Command5 = bottone("Command5", QStringLiteral("Command5"), twips(4720, 3960, 1000, 420));
    Command5->hide();

    Vai = new QProgressBar(this);
    Vai->setObjectName(QStringLiteral("Vai"));
    Vai->setGeometry(twips(120, 4500, 9120, 255));
    Vai->setRange(0, 1);  // a range of 0..0 would show the busy pattern
    Vai->setValue(0);
    Vai->setTextVisible(false);

    baseX = new QFrame(this);
    baseX->setObjectName(QStringLiteral("baseX"));
    baseX->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    baseX->setGeometry(twips(120, 4860, 9120, 1080));
    Detto = new QLabel(baseX);
    Detto->setObjectName(QStringLiteral("Detto"));
    Detto->setWordWrap(true);
    Detto->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label's size is taken from the frame once, here; it is not updated if the frame is
    // resized.
    Detto->setGeometry(baseX->contentsRect().adjusted(4, 2, -4, -2));
    vb::setKeepTexts(Detto);

    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    Data2 = new db::DataControl(this);
    Data2->setObjectName(QStringLiteral("Data2"));
    Data3 = new db::DataControl(this);
    Data3->setObjectName(QStringLiteral("Data3"));

    TDBGrid1 = new vb::DataGrid(this);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    TDBGrid1->setGeometry(twips(7040, 120, 600, 300));
    TDBGrid1->hide();
    // One hidden column per premises field. Form_Load pairs these DataFields with the list grid's
    // columns.
    for (int i = 0; i < int(std::size(kCampiRisorse)); ++i) {
        vb::GridColumn &c = TDBGrid1->Columns().Add(i);
        c.setCaption(QString::fromUtf8(kDidascalieRisorse[i]));
        c.setDataField(QString::fromUtf8(kCampiRisorse[i].campo));
    }

    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("ATTENZIONE")},
                                     {7, QStringLiteral("Vuoi interrompere questa operazione?")}});

    // Connects each combo added to Combo1 with its array index, so the handlers receive 0 or 2.
    Combo1.setConnector([this](QComboBox *combo, int index) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this, index] { Combo1_Click(index); });
        connect(combo, &QComboBox::editTextChanged, this, [this, index] { Combo1_Change(index); });
    });
    connect(List1, &QListWidget::itemSelectionChanged, this, &GenSTAT::List1_Click);
    const std::pair<QPushButton *, void (GenSTAT::*)()> clic[] = {
        {Command1, &GenSTAT::Command1_Click}, {Command2, &GenSTAT::Command2_Click},
        {Command3, &GenSTAT::Command3_Click}, {Command4, &GenSTAT::Command4_Click},
        {Command5, &GenSTAT::Command5_Click}, {Command6, &GenSTAT::Command6_Click},
        {Command7, &GenSTAT::Command7_Click},
    };
    for (const auto &[b, handler] : clic)
        connect(b, &QPushButton::clicked, this, handler);
}

// ---- loading --------------------------------------------------------------------------------------

void GenSTAT::Form_Load()
{
    // The list's filter boxes carried over to the premises and the publications: a box whose column
    // pairs with a field of the table adds its piece for that table only.
    CondRisStat.clear();
    CondRisStatPub.clear();
    // Without an open list window, both conditions stay empty.
    if (Lista *lista = Lista::existing()) {
        // The list's checkbox chooses containment, a case-insensitive InStr, over a prefix match
        // of the typed length.
        const bool contiene = lista->SSCheck1->isChecked();
        vb::DataGrid *g = lista->TDBGrid1;
        for (int i = 0; i < TDBGrid1->Columns().Count(); ++i) {
            const QString F = TDBGrid1->Columns(i).DataField();
            for (int d = 0; d < g->Columns().Count(); ++d) {
                // A list column pairs with a premises field when the first three letters of their
                // field names match case-insensitively: "Quartiere" pairs with any list column
                // whose field begins "qua". Each paired column that holds text adds its own piece.
                if (vb::UCase(vb::Left(g->Columns(d).DataField(), 3)) != vb::UCase(vb::Left(F, 3)))
                    continue;
                const QString T = lista->Text1.exists(d) ? lista->Text1[d].text() : QString();
                if (T.isEmpty())
                    continue;
                // Example without containment: text "Ro" on field paese gives " and mid(paese,1,2)
                // = 'Ro'", with the length written by vb::Str.
                const QString pezzo =
                    contiene ? QStringLiteral(" and InStr(UCase(%1), %2) <> 0").arg(F, vb::SqlQuote(vb::UCase(T)))
                             : QStringLiteral(" and mid(%1,1,%2) = %3").arg(F, vb::Str(T.size()), vb::SqlQuote(T));
                CondRisStat += pezzo;
                // Indirizzo and telefono add their piece only to the premises condition.
                if (kCampiRisorse[i].inPubblicazioni)
                    CondRisStatPub += pezzo;
            }
        }
        // Index 0 of the list's country box means "any country"; index k becomes nPAESE = k in
        // both conditions.
        if (lista->Combo1.exists(6) && lista->Combo1[6].currentIndex() > 0) {
            const QString paese = QStringLiteral(" and nPAESE =") + vb::Str(lista->Combo1[6].currentIndex());
            CondRisStat += paese;
            CondRisStatPub += paese;
        }
    }

    if (!Globali::DescrFiltro.isEmpty()) {
        Detto->setText(Globali::DescrFiltro);
        baseX->show();
    } else {
        baseX->hide();
    }

    // A fresh scratch database on each load; a failure is shown and the window still opens.
    creaTempX();

    vb::centreOnScreen(this);
    {
        // Blocked so that filling the level box does not load a level; index -1 with an empty text
        // leaves no level chosen.
        QSignalBlocker blocco(&Combo1[2]);
        Combo1[2].addItems({QStringLiteral("D.Equipe"), QStringLiteral("D.General"),
                            QStringLiteral("Coordinatore"), QStringLiteral("Coord.Gener.")});
        Combo1[2].setCurrentIndex(-1);
        Combo1[2].setEditText(QString());
    }
    // Not blocked: the change reaches Combo1_Change with index 0, which ignores it.
    Combo1[0].addItems({QStringLiteral("Statistica per Consiglio"), QStringLiteral("Statistica per prime istanze")});
    Combo1[0].setCurrentIndex(0);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
    // The translation rewrote the items: the edit field stays empty.
    QSignalBlocker blocco(&Combo1[2]);
    Combo1[2].setCurrentIndex(-1);
    Combo1[2].setEditText(QString());
}

void GenSTAT::creaTempX()
{
    try {
        Temporanei::crea_tempX(genstat::percorsoTempX());
    } catch (const std::exception &e) {
        vb::MsgBox(vb::ErrorDescription(e), vb::vbExclamation, msTesto[0].text());
    }
}

// ---- level and council ----------------------------------------------------------------------------

int GenSTAT::indiceLivello() const
{
    // Returns the index only when the edit text still equals that item. After picking
    // "Coordinatore" (2) and typing "Coord", the result is -1 even though currentIndex may still
    // be 2.
    const QComboBox &c = Combo1[2];
    const int i = c.currentIndex();
    return (i >= 0 && c.itemText(i) == c.currentText()) ? i : -1;
}

void GenSTAT::Combo1_Change(int Index)
{
    if (Index != 2)
        return;
    if (indiceLivello() < 0) {
        m_livelloCaricato = -1;  // typing: the list stays; picking a level again refills it
        return;
    }
    // Refills only when the level differs from the one loaded. Typing first resets
    // m_livelloCaricato, so picking the same item again refills List1.
    if (indiceLivello() != m_livelloCaricato)
        caricaLivello();
}

void GenSTAT::Combo1_Click(int Index) { Combo1_Change(Index); }

void GenSTAT::caricaLivello()
{
    const int indice = indiceLivello();
    // Set before the query, so a failing load is not retried until the level changes.
    m_livelloCaricato = indice;
    const QString archivio = genstat::archivioAperto();
    List1->clear();
    try {
        Data2->setDatabaseName(archivio);
        Data1->setDatabaseName(archivio);
        // Structure cards (TIPO = 1) of the level at index + 4: "D.Equipe" (0) gives LIVELLO = 4
        // and "Coord.Gener." (3) gives 7, narrowed by the global filter.
        Data1->setRecordSource(QStringLiteral("select * from SCHEDAP where id <> 0") + QStringLiteral(" and LIVELLO =") +
                               vb::Str(indice + 4) + QStringLiteral(" AND TIPO = 1") + Globali::CondFiltro);
        Data1->refresh();
        // Walks a clone, so Data1's own cursor stays where it is.
        db::Recordset rs = Data1->recordset().clone();
        QStringList codici;
        // One line per card: repeated codes stay, and a null council gives an empty line.
        for (; !rs.eof(); rs.moveNext())
            codici << genstat::testoCampo(rs.value(QStringLiteral("consiglio")));
        List1->addItems(codici);
    } catch (const std::exception &e) {
        vb::MsgBox(vb::ErrorDescription(e), vb::vbExclamation, msTesto[0].text());
    }
}

void GenSTAT::List1_Click()
{
    // Cleared first, so a deselection or another level leaves no exclusions behind.
    CondConsStat.clear();
    const int scelto = List1->currentRow();
    if (scelto < 0 || !List1->currentItem() || !List1->currentItem()->isSelected())
        return;
    // Exclusions apply only to the "Coordinatore" level (index 2).
    if (indiceLivello() != 2)
        return;
    const QString codice = List1->item(scelto)->text();
    QString condizione;
    // Every other listed council whose name contains the chosen council's name adds " AND <its
    // position expression> = 0".
    for (int i = 0; i < List1->count(); ++i) {
        const QString voce = List1->item(i)->text();
        if (i != scelto && crt2cons(codice, voce))
            condizione += QStringLiteral(" AND ") + CodiciConsiglio::posizioneInConsiglio(voce) + QStringLiteral(" = 0");
    }
    CondConsStat = condizione;
}

// ---- sort key and sub-council test ------------------------------------------------------------------

QString GenSTAT::CONVERTI_CONS(const QString &codice) { return CodiciConsiglio::chiave_ordinamento(codice); }

// With the name segments "ROMA" and "ROMA NORD", the result is true; reversed, or with equal
// names, it is false.
bool GenSTAT::crt2cons(const QString &CONS1, const QString &CONS2)
{
    const QString a = CodiciConsiglio::nome(CONS1);
    const QString b = CodiciConsiglio::nome(CONS2);
    return b.contains(a) && a != b;
}

void GenSTAT::ORDINA_xx()
{
    db::Database d;
    try {
        d = db::openDatabase(genstat::percorsoTempX());
    } catch (const std::exception &) {
        return;  // no scratch table: nothing to sort
    }
    // Closes the scratch database on every way out of this function.
    const db::ClosedOnExit chiusura(d);
    tryStep([&] {
        db::WriteTransaction scrittura(d);
        db::Recordset rs = d.openRecordset(QStringLiteral("select * from dati"));
        while (!rs.eof()) {
            // A row whose key cannot be stored keeps the key it has.
            tryStep([&] {
                rs.edit();
                rs.setValue(QStringLiteral("CONSIGLIIN"),
                            CONVERTI_CONS(genstat::testoCampo(rs.value(QStringLiteral("CONSIGLIO")))));
                rs.update();
            });
            if (rs.editMode() != db::Recordset::EditNone)
                tryStep([&] { rs.cancelUpdate(); });
            rs.moveNext();
        }
        rs.close();
        // Reached only when the whole walk ran without an uncaught error.
        scrittura.commit();
    });
}

// Refresh opens the connection the delete runs on. On failure Data3 is detached all the same and
// the error is rethrown, so the caller learns of it.
void GenSTAT::EleminaRecord()
{
    Data3->setDatabaseName(genstat::percorsoTempX());
    Data3->setRecordSource(QStringLiteral("select * from dati"));
    try {
        Data3->refresh();
        Data3->database().execute(QStringLiteral("delete * from dati"));
    } catch (...) {
        Data3->close();
        Data3->setDatabaseName(QString());
        Data3->setRecordSource(QString());
        throw;
    }
    Data3->close();
    Data3->setDatabaseName(QString());
    Data3->setRecordSource(QString());
}

// ---- buttons ----------------------------------------------------------------------------------------

void GenSTAT::Command2_Click()
{
    // Ignored while a run is in progress.
    if (m_inCorso)
        return;
    // The keys are recomputed before the workbook is rewritten from dati.
    ORDINA_xx();
    // The number the last workbook stored. A value that does not convert leaves 0, and anything
    // other than 1, 2 or 3 writes nothing.
    const QString testo = vb::GetSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"),
                                         QStringLiteral("ultima_RIC"), QStringLiteral("0"));
    UltimaStat = 0;
    tryStep([&] { UltimaStat = qint16(vb::CInt(vb::Val(testo))); });
    if (UltimaStat == 1)
        Excel_CC();
    else if (UltimaStat == 2)
        Excel_CC2();
    else if (UltimaStat == 3)
        Excel_CC3();
}

void GenSTAT::Command7_Click()
{
    // Only asks while report rows are listed, that is, during a run.
    if (List2->count() == 0)
        return;
    // Only raises the flag; the generator sees it at its next cede.
    if (vb::MsgBox(msTesto[7].text(), vb::vbYesNo + vb::vbQuestion, msTesto[0].text()) == vb::vbYes)
        FermaStat = true;
}

void GenSTAT::Command4_Click() { Unload(); }

void GenSTAT::Form_QueryUnload(bool &cancel, int unloadMode)
{
    Q_UNUSED(unloadMode);
    if (!m_inCorso)
        return;
    // Closing during a run stops it; the window closes once the run has ended.
    FermaStat = true;
    m_chiudiDopo = true;
    cancel = true;
}

void GenSTAT::keyPressEvent(QKeyEvent *event)
{
    // Esc: during a run it asks to stop it, as "Interrompi" does; otherwise it closes, as "Esci" does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_inCorso)
            Command7_Click();
        else
            Command4_Click();
        return;
    }
    vb::Form::keyPressEvent(event);
}

// The three report buttons differ only in the generator they pass to esegui.
void GenSTAT::Command1_Click() { esegui(&GenSTAT::stat_generale); }
void GenSTAT::Command3_Click() { esegui(&GenSTAT::stat_paesi); }
void GenSTAT::Command6_Click() { esegui(&GenSTAT::stat_citta); }

void GenSTAT::esegui(Generatore generatore)
{
    if (m_inCorso)
        return;
    FermaStat = false;
    m_inCorso = true;
    m_chiudiDopo = false;
    // Events run inside the generator can destroy the window; the guarded pointer detects that.
    QPointer<GenSTAT> io(this);
    QString errore;
    {
        // Every control but "Interrompi" is off during the run.
        bool occupato = false;
        // The controls stay disabled for the guard's block only. Vai, List2 and the labels stay
        // enabled so that the progress stays readable.
        vb::ReentryGuard guardia(occupato);
        for (QWidget *w : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != Command7 && w != Vai && w != List2 && !qobject_cast<QLabel *>(w))
                guardia.disable(w);
        vb::setHourGlass(this, true);
        m_ultimaCessione.start();
        try {
            (this->*generatore)();
        } catch (const std::exception &e) {
            // Only std::exception is caught; its message is shown once the run state is reset.
            errore = vb::ErrorDescription(e);
        }
        // The window is gone, so no member may be touched.
        if (!io)
            return;
        chiudiScratch();
        vb::setHourGlass(this, false);
    }
    List2->clear();
    m_vai.first = 0;
    m_rigaInCorso = -1;
    Vai->setValue(0);
    m_inCorso = false;
    if (!errore.isEmpty() || FermaStat)
        Command2->hide();  // dati holds a part of a report only
    if (!errore.isEmpty())
        vb::MsgBox(errore, vb::vbExclamation, msTesto[0].text());
    if (io && m_chiudiDopo)
        QTimer::singleShot(0, this, [this] { Unload(); });
}

bool GenSTAT::cede(bool sempre)
{
    // Yields at most once every 40 ms unless sempre is set; between yields the call only returns
    // the stop flag.
    if (sempre || !m_ultimaCessione.isValid() || m_ultimaCessione.elapsed() >= 40) {
        // The bar shows the progress as it stands at each yield.
        Vai->setRange(0, std::max(1, m_vai.second));
        Vai->setValue(std::min(m_vai.first, std::max(1, m_vai.second)));
        // Highlights the current report row in List2 and, when it exists there, the same line in
        // List3.
        if (m_rigaInCorso >= 0 && m_rigaInCorso < List2->count()) {
            List2->setCurrentRow(m_rigaInCorso);
            if (m_rigaInCorso < List3->count())
                List3->setCurrentRow(m_rigaInCorso);
        }
        // The pending events run before the test hook, so the hook sees the window as the user
        // would.
        vb::DoEvents();
        if (allaCessione)
            allaCessione(*this);
        m_ultimaCessione.start();
    }
    return FermaStat;
}
