#include "cards/Registro.h"
#include "platform/forms/archivewait.h"

#include <algorithm>

#include "cards/CampoCambiato.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include "list/Lista.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/icons.h"
#include "platform/forms/keys.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "common/CasellaCodice.h"

using namespace Globali;

// ---- the registers' shared routines ----------------------------------------------------------------

namespace Registri {

const std::vector<Colonna> &colonne(const QString &tabella)
{
    static const std::vector<Colonna> locali{
        {"Consiglio", "consiglio", 1500}, {"Paese", "paese", 1500},         {"Città", "Città", 1500},
        {"Quartiere", "Quartiere", 1300}, {"Indirizzo", "Indirizzo", 1900}, {"Telefono", "telefono", 1300},
        {"Responsabile", "Responsabile", 1600},
    };
    static const std::vector<Colonna> pubblicazioni{
        {"Consiglio", "consiglio", 1500},   {"Paese", "paese", 1500},
        {"Città", "Città", 1500},           {"Quartiere", "Quartiere", 1300},
        {"Nome Pubb.", "nome", 1900},       {"Tiratura Med.", "Tiratura", 1300},
        {"Responsabile", "Responsabile", 1600},
    };
    static const std::vector<Colonna> materiali{
        {"Consiglio", "consiglio", 1500}, {"Cassette", "cassettea", 900}, {"Video", "video", 900},
        {"CDrom", "Cd_rom", 900},         {"Libri", "Libri", 900},         {"Manifesti", "Manifesti", 900},
        {"Depliant", "Depliant", 900},    {"Volantini", "Volantini", 900}, {"Bollettini", "Bollettini", 900},
        {"Altro", "altro", 900},          {"Totale", "Totale", 1000},
    };
    static const std::vector<Colonna> nessuna;
    const QString t = tabella.toLower();
    if (t == QStringLiteral("locali"))
        return locali;
    if (t == QStringLiteral("pubblicazioni"))
        return pubblicazioni;
    if (t == QStringLiteral("materiali"))
        return materiali;
    return nessuna;
}

QString filtro_risorse(const QString &tabella, const db::Database &archivio)
{
    QString filtro = FiltroCons;
    Lista *lista = Lista::existing();
    if (!lista)
        return filtro;

    db::TableDef campiTabella;
    if (archivio.isOpen())
        tryStep([&] { campiTabella = archivio.tableDef(tabella); });
    const auto manca = [&](const QString &campo) {
        return !campiTabella.isNull() && campiTabella.fieldIndex(campo) < 0;
    };

    const bool contiene = lista->SSCheck1->isChecked();
    const int colonneLista = lista->TDBGrid1->Columns().Count();
    for (const Colonna &c : colonne(tabella)) {
        const QString f = QString::fromUtf8(c.campo);
        if (manca(f))
            continue;
        for (int j = 0; j < colonneLista; ++j) {
            const QString campoLista = lista->TDBGrid1->Columns(j).DataField();
            if (campoLista.left(3).compare(f.left(3), Qt::CaseInsensitive) != 0 || !lista->Text1.exists(j))
                continue;
            const QString t = lista->Text1[j].text();
            if (t.isEmpty())
                continue;
            if (contiene)
                filtro += QStringLiteral(" and InStr(UCase(") + f + QStringLiteral("), ") + vb::SqlQuote(vb::UCase(t)) +
                          QStringLiteral(") <> 0");
            else
                filtro += QStringLiteral(" and mid(") + f + QStringLiteral(",1,") + vb::Str(t.size()) +
                          QStringLiteral(") = ") + vb::SqlQuote(t);
        }
    }

    const QString t = tabella.toLower();
    if ((t == QStringLiteral("locali") || t == QStringLiteral("pubblicazioni")) && !manca(QStringLiteral("npaese")) &&
        lista->Combo1.exists(6) && lista->Combo1[6].currentIndex() > 0)
        filtro += QStringLiteral(" and nPAESE =") + vb::Str(lista->Combo1[6].currentIndex());
    return filtro;
}

void purga(db::Database &archivio, const QString &tabella)
{
    // Asked first by a read: the write, which waits for every other copy's read and write of the
    // archive, is made only when there is something to delete.
    const QString senza = QStringLiteral(" where CONSIGLIO IS NULL OR CONSIGLIO = \"\"");
    qlonglong trovate = 0;
    archivio.forEachRow(QStringLiteral("select count(*) from ") + tabella + senza,
                        [&](const QVariantList &riga) { trovate = riga.value(0).toLongLong(); });
    if (trovate > 0)
        archivio.execute(QStringLiteral("delete * from ") + tabella + senza);
}

QString numeroTesto(double valore) { return vb::Str(valore); }

}  // namespace Registri

// ---- the window ------------------------------------------------------------------------------------

namespace {

QRect twips(int left, int top, int width, int height)
{
    return QRect(vb::twipsToPixelsX(left), vb::twipsToPixelsY(top), vb::twipsToPixelsX(width),
                 vb::twipsToPixelsY(height));
}

constexpr int kAltezzaGriglia = 3600;  // twips
constexpr int kMargine = 120;
constexpr int kAltezzaTasti = 420;
constexpr int kSpazio = 400;  // below the last control seen

}  // namespace

Registro::Registro(const QString &nome, const QString &caption, const QString &tabella, const QString &domanda)
    : m_tabella(tabella)
{
    setObjectName(nome);
    setCaption(caption);

    Data1 = new db::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    TDBGrid1 = new vb::DataGrid(this);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    int k = 0;
    for (const Registri::Colonna &c : Registri::colonne(tabella)) {
        vb::GridColumn &col = TDBGrid1->Columns().Add(k++);
        col.setCaption(QString::fromUtf8(c.caption));
        col.setDataField(QString::fromUtf8(c.campo));
        col.setWidth(c.larghezza);
    }
    // Rows are edited in the detail panel only; the record selectors pick rows for the Delete key.
    TDBGrid1->setAllowUpdate(false);
    TDBGrid1->setAllowDelete(true);
    TDBGrid1->setDataSource(Data1);

    const auto tasto = [this](const char *nomeTasto, const QString &testo) {
        auto *b = new QPushButton(testo, this);
        b->setObjectName(QString::fromLatin1(nomeTasto));
        return b;
    };
    SSCommand1 = tasto("SSCommand1", QString());
    SSCommand1->setIcon(vb::toolIcon(vb::ToolIcon::Spreadsheet));
    SSCommand1->setToolTip(QStringLiteral("Excel"));
    SSRibbon1 = tasto("SSRibbon1", QStringLiteral("Filtro"));
    SSRibbon1->setCheckable(true);
    SSRibbon1->setToolTip(QStringLiteral("Filtro della lista"));
    TotaleSS = new QLabel(QStringLiteral("-"), this);
    TotaleSS->setObjectName(QStringLiteral("TotaleSS"));
    TotaleSS->setAlignment(Qt::AlignCenter);
    vb::setKeepTexts(TotaleSS);
    Command3 = tasto("Command3", QStringLiteral("Elimina"));
    Command2 = tasto("Command2", QStringLiteral("Aggiungi"));
    Command1 = tasto("Command1", QStringLiteral("Esci"));
    vb::setCancel(Command1);  // Esc leaves the window (in a box it first drops the typing)

    SSPanel1 = new QWidget(this);
    SSPanel1->setObjectName(QStringLiteral("SSPanel1"));
    SSPanel1->setAutoFillBackground(true);
    lblLabels.add(0, new QLabel(QStringLiteral("Consiglio:"), SSPanel1));
    lblLabels[0].setGeometry(twips(120, 120, 1300, 285));
    Combo2 = new QComboBox(SSPanel1);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    Combo2->setEditable(true);
    Combo2->setInsertPolicy(QComboBox::NoInsert);
    // The box keeps what is typed: no inline completion from the councils of the list.
    Combo2->setCompleter(nullptr);
    Combo2->setGeometry(twips(1450, 90, 3000, 315));
    vb::setKeepTexts(Combo2);
    Combo2->installEventFilter(this);
    codiceCombo2 = new CasellaCodice(Combo2, CasellaCodice::Dopo::Rimetti);
    lega(Combo2, QStringLiteral("CONSIGLIO"));

    MSGBOXxxx = new QWidget(this);
    MSGBOXxxx->setObjectName(QStringLiteral("MSGBOXxxx"));
    MSGBOXxxx->hide();
    msTesto.add(0, new QLabel(QStringLiteral("ATTENZIONE"), MSGBOXxxx));
    msTesto.add(1, new QLabel(domanda, MSGBOXxxx));

    connect(Command1, &QPushButton::clicked, this, &Registro::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Registro::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Registro::Command3_Click);
    connect(SSRibbon1, &QPushButton::clicked, this, &Registro::SSRibbon1_Click);
    connect(SSCommand1, &QPushButton::clicked, this, &Registro::SSCommand1_Click);
    connect(TDBGrid1, &vb::DataGrid::HeadClick, this, &Registro::TDBGrid1_HeadClick);
    connect(Data1, &db::DataControl::Reposition, this, &Registro::Data1_Reposition);
}

QLineEdit &Registro::casella(int Index, const QString &didascalia, int sinistra, int alto, int larghezza,
                             int lunghezza)
{
    lblLabels.add(Index, new QLabel(didascalia, SSPanel1));
    lblLabels[Index].setGeometry(twips(sinistra, alto + 30, 1300, 285));
    QLineEdit &box = txtFields.add(Index, new QLineEdit(SSPanel1));
    box.setGeometry(twips(sinistra + 1330, alto, larghezza, 315));
    box.setMaxLength(lunghezza);
    vb::setKeepTexts(&box);
    box.installEventFilter(this);
    return box;
}

void Registro::disponi(int larghezza, int altezzaPanel)
{
    TDBGrid1->setGeometry(twips(kMargine, kMargine, larghezza, kAltezzaGriglia));
    const int y = kMargine + kAltezzaGriglia + 300;  // room for the materials totals under the grid
    int x = kMargine;
    const auto posa = [&](QWidget *w, int l) {
        w->setGeometry(twips(x, y, l, kAltezzaTasti));
        x += l + 60;
    };
    posa(SSCommand1, 600);
    posa(SSRibbon1, 900);
    posa(TotaleSS, 1500);
    x = kMargine + larghezza - 3 * 1200 - 2 * 60;
    posa(Command3, 1200);
    posa(Command2, 1200);
    posa(Command1, 1200);
    SSPanel1->setGeometry(twips(kMargine, y + kAltezzaTasti + kSpazio, larghezza, altezzaPanel));
    resize(vb::twipsToPixelsX(larghezza + 2 * kMargine), SSPanel1->geometry().bottom() + vb::twipsToPixelsY(kSpazio));
}

void Registro::ordineTab(std::initializer_list<QWidget *> ordine)
{
    QWidget *prima = nullptr;
    for (QWidget *w : ordine) {
        if (prima)
            setTabOrder(prima, w);
        prima = w;
    }
}

void Registro::lega(QWidget *controllo, const QString &campo)
{
    m_legati.push_back(Legato{controllo, campo, QString()});
}

void Registro::derivato(QWidget *controllo)
{
    for (Legato &l : m_legati)
        if (l.controllo == controllo)
            l.derivato = true;
}

std::vector<Registro::Legato *> Registro::digitati()
{
    std::vector<Legato *> cambiati;
    for (Legato &l : m_legati)
        if (l.controllo && !l.derivato && testoDi(l.controllo) != l.caricato)
            cambiati.push_back(&l);
    return cambiati;
}

QString Registro::didascalia(const QString &campo) const
{
    QString testo;
    for (const Legato &l : m_legati) {
        if (!l.controllo || l.campo.compare(campo, Qt::CaseInsensitive) != 0)
            continue;
        if (const int i = txtFields.indexOf(l.controllo); i >= 0 && lblLabels.exists(i))
            testo = lblLabels[i].text();
        else if (l.controllo == Combo2 && lblLabels.exists(0))
            testo = lblLabels[0].text();
        else
            testo = didascaliaDi(l.controllo);
        break;
    }
    testo = testo.trimmed();
    while (testo.endsWith(QLatin1Char(':')))
        testo.chop(1);
    return testo.isEmpty() ? campo : testo.trimmed();
}

QString Registro::testoDi(const QWidget *controllo)
{
    if (auto *e = qobject_cast<const QLineEdit *>(controllo))
        return e->text();
    if (auto *c = qobject_cast<const QComboBox *>(controllo))
        return c->currentText();
    if (auto *l = qobject_cast<const QLabel *>(controllo))
        return l->text();
    return QString();
}

void Registro::mettiTesto(QWidget *controllo, const QString &testo)
{
    if (auto *e = qobject_cast<QLineEdit *>(controllo)) {
        e->setText(testo);
    } else if (auto *c = qobject_cast<QComboBox *>(controllo)) {
        if (c->isEditable())
            c->setEditText(testo);
        else
            c->setCurrentIndex(testo.isEmpty() ? -1 : c->findText(testo, Qt::MatchFixedString));
    } else if (auto *l = qobject_cast<QLabel *>(controllo)) {
        l->setText(testo);
    }
    legatoCambiato(controllo);
}

bool Registro::mostraRiga()
{
    db::Recordset rs = Data1->recordset();
    db::Recordset c;
    db::Recordset::Bookmark dove = -1;
    bool riga = false;
    try {
        if (!rs.isNull() && !rs.bof() && !rs.eof()) {
            // Read through a fresh cursor: the row as stored now, edits made through clones included.
            dove = rs.bookmark();
            try {
                c = rs.clone();
                c.setBookmark(dove);
            } catch (const VbError &e) {
                if (e.number() != 3167)
                    throw;
                c = db::Recordset();  // deleted meanwhile: no row
            }
        }
        riga = leggiRiga(c);
    } catch (const std::exception &e) {
        rigaNonLetta(e);
        return false;
    }
    m_riga = riga ? dove : -1;
    return true;
}

void Registro::rigaNonLetta(const std::exception &e)
{
    // The cursor back on the row the boxes show (no read: a bookmark of its own rows), so that the same
    // move tries again; with none shown yet, the boxes are not a row the user could type into.
    m_riposiziona = true;
    tryStep([&] {
        db::Recordset rs = Data1->recordset();
        if (m_riga >= 0 && !rs.isNull() && (rs.bof() || rs.eof() || rs.bookmark() != m_riga))
            rs.setBookmark(m_riga);
    });
    m_riposiziona = false;
    if (m_riga < 0) {
        for (Legato &l : m_legati)
            if (l.controllo) {
                mettiTesto(l.controllo, QString());
                l.caricato = QString();
            }
        SSPanel1->setEnabled(false);
    }
    const auto *errore = dynamic_cast<const VbError *>(&e);
    if (errore && errore->number() == 3218)
        vb::MsgBox(Lingue::tradotto(QStringLiteral("Archivio occupato: riga non ancora letta. Riprova!")),
                   vb::vbExclamation, msTesto[0].text());
    else
        vb::ShowError(e);
}

QStringList Registro::testiLegati() const
{
    QStringList testi;
    for (const Legato &l : m_legati)
        testi << (l.controllo ? testoDi(l.controllo) : QString());
    return testi;
}

bool Registro::giaRifiutata() const
{
    return m_riga >= 0 && (m_riproposta || (!m_rifiutata.isEmpty() && testiLegati() == m_rifiutata));
}

bool Registro::leggiRiga(db::Recordset &c)
{
    // The row is read whole before any box changes; a read that does not come back throws and leaves
    // them as they are.
    QVariantList valori;
    db::Recordset::RowImage immagine;
    bool riga = false;
    try {
        if (!c.isNull() && !c.bof() && !c.eof()) {
            immagine = c.image();
            for (const Legato &l : m_legati) {
                // A field the table lacks, or a value stored in a form its type cannot give: Null.
                QVariant v;
                tryStep([&] { v = c.value(l.campo); });
                valori << v;
            }
            riga = true;
        }
    } catch (const VbError &e) {
        if (e.number() != 3167)
            throw;
        // Deleted meanwhile: no row.
        valori.clear();
        immagine = db::Recordset::RowImage();
    }
    m_immagine = immagine;
    m_rifiutata.clear();
    m_riproposta = false;
    for (size_t i = 0; i < m_legati.size(); ++i)
        if (m_legati[i].controllo)
            mettiTesto(m_legati[i].controllo, i < size_t(valori.size()) ? vb::plainText(valori[int(i)]) : QString());
    // What the row shows now is what it holds: only the user's typing is written back.
    for (Legato &l : m_legati)
        l.caricato = l.controllo ? testoDi(l.controllo) : QString();
    SSPanel1->setEnabled(true);
    return riga;
}

bool Registro::scriviRiga(bool chiudendo)
{
    // A write asked for while this window's write runs (it may wait for the archive, and a key or a
    // move let through meanwhile asks again) is not started: the row is not written yet.
    vb::ReentryGuard scrivendo(m_scrivendo);
    if (!scrivendo)
        return false;
    if (m_riga < 0)
        return true;
    const std::vector<Legato *> cambiati = digitati();
    if (cambiati.empty())
        return true;
    // Typing put back over a row changed meanwhile, when the window closes: the user was told that
    // Enter writes it and Esc drops it, and is asked which.
    if (chiudendo && m_riproposta
        && vb::MsgBox(Lingue::tradotto(QStringLiteral(
                          "La riga ha una modifica non registrata. Vuoi registrarla prima di chiudere?")),
                      vb::vbYesNo + vb::vbQuestion, msTesto[0].text())
               != vb::vbYes)
        return true;
    db::Recordset rs = Data1->recordset();
    if (rs.isNull())
        return true;
    db::Recordset c;
    try {
        c = rs.clone();
        c.setBookmark(m_riga);
    } catch (const VbError &) {
        return true;  // the row is gone (deleted meanwhile): nothing to write into
    }
    QString campo;
    db::Recordset::RowImage scritta;
    try {
        // Waits while another copy writes; the fields worked out from the others go in with the row.
        db::WriteTransaction scrittura(Data1->database());
        c.edit(m_immagine);  // each typed field written only where it still holds what the box read
        for (Legato *l : cambiati) {
            campo = l->campo;
            const QString testo = testoDi(l->controllo);
            c.setValue(l->campo, testo.isEmpty() ? QVariant() : QVariant(testo));
        }
        campo.clear();
        c.update();
        dopoScrittura(c);
        // The row as now stored: what a further write goes over should the row not be read again.
        tryStep([&] {
            c.setBookmark(m_riga);
            scritta = c.image();
        });
        scrittura.commit();
    } catch (const VbError &e) {
        tryStep([&] { c.cancelUpdate(); });
        if (e.number() == 3167 && campo.isEmpty())
            return dopoEliminazione(chiudendo);
        // The field refused, or (the row as a whole refused) the fields typed in, by their captions.
        QStringList campi;
        if (!campo.isEmpty())
            campi << didascalia(campo);
        else
            for (const Legato *l : cambiati)
                campi << didascalia(l->campo);
        const bool valore = !campo.isEmpty() || e.number() == 3315;
        QString motivo = e.description();
        if (e.number() == 3197) {
            // Changed meanwhile: each field with the value stored now and the one typed.
            std::vector<db::Recordset::Conflict> conflitti;
            tryStep([&] { conflitti = c.conflicts(); });
            motivo = Lingue::tradotto(QStringLiteral(
                "Dopo che la riga è stata letta, l'archivio è stato cambiato (da un'altra copia del programma o da un "
                "comando di questa) negli stessi campi in cui hai scritto:"));
            for (const db::Recordset::Conflict &k : conflitti)
                motivo += QStringLiteral("\r")
                          + rigaCampoCambiato(didascalia(k.field), vb::plainText(k.stored), vb::plainText(k.mine));
        }
        QString avviso = Lingue::tradotto(valore ? QStringLiteral("Valore non accettato nel campo")
                                                 : QStringLiteral("Modifica non registrata nel campo"))
                         + QLatin1Char(' ') + campi.join(QStringLiteral(", ")) + QStringLiteral(":\r") + motivo;
        if (chiudendo && (e.number() == 3218 || e.number() == 3197)) {
            // Busy, or changed meanwhile: a later write may go in, so the typing goes only when the user
            // says so.
            avviso += QStringLiteral("\r\r") + Lingue::tradotto(QStringLiteral(
                          "Vuoi chiudere la finestra senza registrare questa modifica? Con No la finestra resta aperta "
                          "con ciò che hai scritto."));
            m_restaAperta = vb::MsgBox(avviso, vb::vbYesNo + vb::vbExclamation, msTesto[0].text()) != vb::vbYes;
            return false;
        }
        if (chiudendo) {
            avviso += QStringLiteral("\r\r") + Lingue::tradotto(QStringLiteral(
                          "La finestra si chiude senza registrare questa modifica."));
        } else if (e.number() == 3197) {
            // Changed by someone else: the row as stored, with the user's typing put back to be written again.
            std::vector<std::pair<Legato *, QString>> scritti;
            for (Legato *l : cambiati)
                scritti.emplace_back(l, testoDi(l->controllo));
            // Read anew; a read that does not come back leaves the boxes with the typing.
            tryStep([&] {
                c.setBookmark(m_riga);
                leggiRiga(c);
            });
            for (auto &[l, testo] : scritti)
                if (l->controllo)
                    mettiTesto(l->controllo, testo);
            // The data control's own cursor, and the grid, read the row as stored too.
            m_riposiziona = true;
            tryStep([&] {
                if (!rs.bof() && !rs.eof() && rs.bookmark() == m_riga)
                    rs.setBookmark(m_riga);
            });
            tryStep([&] { TDBGrid1->Refresh(); });
            m_riposiziona = false;
            m_riproposta = true;
            avviso += QStringLiteral("\r\r") + Lingue::tradotto(QStringLiteral(
                          "La riga mostra ora i dati registrati, e nelle caselle che hai cambiato ciò che avevi "
                          "scritto: Invio lo registra, Esc lo scarta."));
        }
        if (e.number() != 3197)
            m_rifiutata = testiLegati();
        vb::MsgBox(avviso, vb::vbExclamation, msTesto[0].text());
        return false;
    }
    // The data control's own cursor reads the row again, as a move off the row and back would: its
    // current record is the row as stored, not as it was before the write.
    // Written: the boxes hold the row as stored, nothing left to write when the cursor moves.
    for (Legato &l : m_legati)
        l.caricato = l.controllo ? testoDi(l.controllo) : QString();
    if (!scritta.isNull())
        m_immagine = scritta;
    bool sullaRiga = false;
    m_riposiziona = true;
    tryStep([&] {
        sullaRiga = !rs.bof() && !rs.eof() && rs.bookmark() == m_riga;
        if (sullaRiga)
            rs.setBookmark(m_riga);
    });
    m_riposiziona = false;
    // The boxes show the row as stored (a count of 2.5 is stored as 2); after a move off the row, the
    // move shows the row it went to.
    if (sullaRiga)
        mostraRiga();
    return true;
}

bool Registro::dopoEliminazione(bool chiudendo)
{
    const int risposta = vb::MsgBox(
        Lingue::tradotto(QStringLiteral("La riga è stata eliminata dall'archivio dopo che è stata letta (da un'altra "
                                        "copia del programma o da un comando di questa): ciò che hai scritto non è "
                                        "stato registrato."))
            + QStringLiteral("\r\r")
            + Lingue::tradotto(QStringLiteral("Vuoi registrare la riga, con ciò che hai scritto, come una nuova riga? "
                                              "Con No è scartato.")),
        vb::vbYesNo + vb::vbExclamation, msTesto[0].text());
    m_riga = -1;
    db::Recordset rs = Data1->recordset();
    if (risposta == vb::vbYes && !rs.isNull()) {
        try {
            db::WriteTransaction scrittura(Data1->database());
            db::Recordset c = rs.clone();
            c.addNew();
            for (const Legato &l : m_legati) {
                if (!l.controllo || l.derivato)
                    continue;
                const QString testo = testoDi(l.controllo);
                c.setValue(l.campo, testo.isEmpty() ? QVariant() : QVariant(testo));
            }
            c.update();
            c.setBookmark(c.lastModified());
            dopoScrittura(c);
            scrittura.commit();
        } catch (const VbError &e) {
            vb::ShowError(e);
            return false;
        }
    }
    if (!chiudendo) {
        // The rows read again once the move or key that found the row gone has ended, on the new row
        // when there is one.
        const bool nuova = risposta == vb::vbYes;
        // Never inside a wait for the archive (the row's read may be waiting): then once it is over.
        QTimer::singleShot(0, this, [this, nuova] {
            vb::afterArchiveWait(this, QString(), [this, nuova] {
                tryStep([&] { Data1->refresh(); });
                tryStep([&] {
                    db::Recordset dopo = Data1->recordset();
                    if (nuova && !dopo.isNull() && !dopo.bof() && !dopo.eof())
                        dopo.moveLast();
                });
                mostraRiga();
                adattaFinestra();
            });
        });
    }
    return risposta == vb::vbYes;
}

bool Registro::aggiorna()
{
    if (!scriviRiga())
        return false;
    m_riga = -1;
    try {
        Data1->refresh();
    } catch (const VbError &e) {
        righeNonLette(e);
        mostraRiga();
        adattaFinestra();
    }
    return true;
}

void Registro::righeNonLette(const std::exception &e)
{
    abilita();
    const bool senzaRighe = Data1->recordset().isNull();
    const auto *errore = dynamic_cast<const VbError *>(&e);
    if (errore && errore->number() == 3218 && senzaRighe)
        vb::MsgBox(Lingue::tradotto(QStringLiteral("Archivio occupato: righe non ancora lette. Riprova!")),
                   vb::vbExclamation, msTesto[0].text());
    else
        vb::ShowError(e);
    // A register on screen without its rows closes once the user has been told: opened again, it reads
    // them (a register loaded hidden does so when it is shown).
    if (senzaRighe && isVisible())
        QTimer::singleShot(0, this, [this] {
            if (Data1->recordset().isNull())
                Unload();
        });
}

void Registro::abilita()
{
    // Rows that were not read are no rows: nothing to add to, delete or export.
    const bool lette = !Data1->recordset().isNull();
    Command2->setEnabled(lette);
    Command3->setEnabled(lette);
    SSCommand1->setEnabled(lette);
}

// ---- set-up and close ----

void Registro::Form_Load()
{
    // 1. Grid headings
    for (int i = 0; i < TDBGrid1->Columns().Count(); ++i)
        tryStep([&] { TDBGrid1->Columns(i).setCaption(Lingue::traduci_testo(TDBGrid1->Columns(i).Caption())); });
    // 2. Councils, in one insertion
    const qsizetype consigli = std::clamp<qsizetype>(NumConsigli, 0, Consigli.size() - 1);
    Combo2->addItems(QStringList(Consigli.begin() + 1, Consigli.begin() + 1 + consigli));
    Combo2->setCurrentIndex(-1);
    // 3. Centred
    vb::centreOnScreen(this);
    // 4. Countries
    caricaPaesi();
    // 5., 6. The rows of the open archive, once those without a council are gone
    Lista *lista = Lista::existing();
    Data1->setDatabaseName(lista ? lista->Data1->databaseName() : PercorsoDB);
    Data1->setRecordSource(QStringLiteral("select * from ") + m_tabella + QStringLiteral(" order by id"));
    try {
        Data1->refresh();
        db::Database archivio = Data1->database();
        // An archive that cannot be written is shown as it is.
        if (archivio.writeRefusal().isEmpty()) {
            Registri::purga(archivio, m_tabella);
            Data1->refresh();
        }
    } catch (const VbError &e) {
        righeNonLette(e);
    }
    m_appenaCaricato = true;
    QTimer::singleShot(0, this, [this] { m_appenaCaricato = false; });
    dopoLettura();
    // 7., 8. The list's filter, and the toggle only when there is one
    FiltroRisorse = Registri::filtro_risorse(m_tabella, Data1->database());
    SSRibbon1->setVisible(!FiltroRisorse.isEmpty());
    // 9.
    tryStep([this] { Lingue::traduci_form(this, FileLingua); });
}

void Registro::Form_Activate()
{
    // A register whose rows could not be read does not stand open as an empty one: shown later, it reads
    // them again; when they still cannot be read (or could not be just now, the user told), it closes.
    if (!Data1->recordset().isNull() || Data1->databaseName().isEmpty())
        return;
    if (!m_appenaCaricato)
        aggiorna();
    if (Data1->recordset().isNull())
        QTimer::singleShot(0, this, [this] {
            if (Data1->recordset().isNull())
                Unload();
        });
}

void Registro::Form_Unload(bool &cancel)
{
    if (m_scrivendo) {
        // The row's write is under way (waiting for the archive): the window stays until it has ended.
        cancel = true;
        return;
    }
    // The last typing is written; when it cannot be, the user is told and it goes with the window, which
    // closes by every one of its ways all the same; but for an archive busy with another copy, where the
    // user chooses whether the window stays with the typing.
    m_restaAperta = false;
    scriviRiga(true);
    if (m_restaAperta) {
        m_restaAperta = false;
        cancel = true;
        return;
    }
    m_riga = -1;
    tryStep([this] {
        db::Database archivio = Data1->database();
        // Rows never read: nothing of this window's to purge, and no second wait for the archive.
        if (archivio.isOpen() && archivio.writeRefusal().isEmpty() && !Data1->recordset().isNull())
            Registri::purga(archivio, m_tabella);
    });
    TDBGrid1->setDataSource(nullptr);
    Data1->close();
}

void Registro::Command1_Click() { Unload(); }

// ---- add and delete ----

void Registro::Command2_Click()
{
    if (!scriviRiga())
        return;
    if (SSRibbon1->isChecked()) {
        SSRibbon1->setChecked(false);
        SSRibbon1_Click(false);
    }
    db::Recordset rs = Data1->recordset();
    if (rs.isNull())
        return;
    try {
        rs.addNew();
        rs.update();
        rs.moveLast();
    } catch (const VbError &e) {
        tryStep([&] { rs.cancelUpdate(); });
        vb::ShowError(e);
        return;
    }
    Combo2->setFocus();
}

void Registro::Command3_Click()
{
    if (m_scrivendo)
        return;  // the row is being written
    db::Recordset rs = Data1->recordset();
    if (rs.isNull() || rs.bof() || rs.eof())
        return;
    if (vb::MsgBox(msTesto[1].text(), vb::vbYesNo | vb::vbQuestion, msTesto[0].text()) != vb::vbYes)
        return;
    m_riga = -1;  // what was typed in the row goes with it
    try {
        rs.deleteRecord();
    } catch (const VbError &e) {
        vb::ShowError(e);
    }
    aggiorna();
    calcola();
}

// ---- count and window fit ----

void Registro::Data1_Reposition()
{
    abilita();
    if (m_riposiziona)
        return;
    if (!scriviRiga()) {
        // Back to the row whose value was refused, the typed text kept.
        m_riposiziona = true;
        const db::Recordset::Bookmark riga = m_riga;
        tryStep([&] { Data1->recordset().setBookmark(riga); });
        m_riposiziona = false;
        return;
    }
    if (!mostraRiga())
        return;  // the cursor is back on the row shown, which the same move tries to leave again
    calcola();
    adattaFinestra();
}

void Registro::calcola()
{
    db::Recordset rs = Data1->recordset();
    tryStep([&] {
        if (rs.isNull() || rs.bof() || rs.eof())
            return;
        db::Recordset c = rs.clone();
        int n = 0;
        if (!c.eof()) {
            c.moveNext();
            n = c.recordCount();
        }
        TotaleSS->setText(QStringLiteral("Num.") + vb::Str(n));
    });
}

void Registro::adattaFinestra()
{
    db::Recordset rs = Data1->recordset();
    bool corrente = false;
    tryStep([&] { corrente = !rs.isNull() && !rs.bof() && !rs.eof(); });
    const int fondo = corrente ? SSPanel1->geometry().bottom() : Command1->geometry().bottom();
    resize(width(), fondo + vb::twipsToPixelsY(kSpazio));
    vb::centreOnScreen(this);
}

// ---- filter toggle and header sort ----

void Registro::consegnaFiltro(const QString &coda)
{
    Data1->setRecordSource(QStringLiteral("select * from ") + m_tabella + coda);
}

void Registro::SSRibbon1_Click(bool Value)
{
    if (!scriviRiga()) {
        SSRibbon1->setChecked(!Value);
        return;
    }
    consegnaFiltro(Value ? QStringLiteral(" where id <> 0 ") + FiltroRisorse + QStringLiteral(" order by id")
                         : QStringLiteral(" order by id"));
    aggiorna();
}

void Registro::TDBGrid1_HeadClick(int ColIndex)
{
    if (!scriviRiga())
        return;
    const QString campo = TDBGrid1->Columns(ColIndex).DataField();
    consegnaFiltro(SSRibbon1->isChecked()
                       ? QStringLiteral(" where id <> 0 ") + FiltroRisorse + QStringLiteral(" order by ") + campo
                       : QStringLiteral(" order by ") + campo);
    aggiorna();
}

// ---- keys and focus ----

void Registro::salvaEAvanza()
{
    if (scriviRiga())
        vb::SendTabLater();
}

void Registro::Combo2_KeyPress(int &KeyAscii)
{
    KeyAscii = vb::UCaseChar(QChar(KeyAscii)).unicode();
    if (KeyAscii == 13)
        salvaEAvanza();
}

void Registro::txtFields_KeyPress(int Index, int &KeyAscii)
{
    Q_UNUSED(Index);
    KeyAscii = vb::UCaseChar(QChar(KeyAscii)).unicode();
    if (KeyAscii == 13)
        salvaEAvanza();
}

void Registro::txtFields_GotFocus(int Index)
{
    QLineEdit *box = txtFields.at(Index);
    if (!box)
        return;
    auto seleziona = [box] { box->setSelection(0, box->text().size()); };
    seleziona();
    QTimer::singleShot(0, box, seleziona);
}

void Registro::txtFields_LostFocus(int Index) { Q_UNUSED(Index); }

bool Registro::filtraTasto(QObject *watched, QKeyEvent *event)
{
    // Esc drops what was typed in the row and shows it again as stored; with nothing typed it leaves the
    // window, as outside the boxes.
    if (event->key() == Qt::Key_Escape) {
        const bool digitato = !digitati().empty();
        if (digitato || m_riga < 0)
            mostraRiga();
        else
            QTimer::singleShot(0, this, [this] { Command1_Click(); });
        return true;
    }
    if (event->text().size() != 1 || event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        return false;
    const int tipo = event->text().at(0).unicode();
    int KeyAscii = tipo;
    QLineEdit *dove = nullptr;
    if (const int i = txtFields.indexOf(watched); i >= 0) {
        txtFields_KeyPress(i, KeyAscii);
        dove = txtFields.at(i);
    } else if (watched == Combo2) {
        Combo2_KeyPress(KeyAscii);
        dove = Combo2->lineEdit();
    } else if (!altroTasto(watched, KeyAscii)) {
        return false;
    }
    if (KeyAscii == 13)
        return true;  // Enter has done its work
    std::function<void(const QString &)> inserisci;
    if (dove)
        inserisci = [dove](const QString &t) { dove->insert(t); };
    return vb::applyKeyAscii(tipo, KeyAscii, inserisci);
}

bool Registro::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (filtraTasto(watched, static_cast<QKeyEvent *>(event)))
            return true;
        break;
    case QEvent::FocusIn:
        if (const int i = txtFields.indexOf(watched); i >= 0)
            txtFields_GotFocus(i);
        break;
    case QEvent::FocusOut: {
        if (!vb::isLeavingFocus(event))
            break;
        if (const int i = txtFields.indexOf(watched); i >= 0)
            txtFields_LostFocus(i);
        break;
    }
    default:
        break;
    }
    return vb::Form::eventFilter(watched, event);
}

// ---- Excel export ----

void Registro::SSCommand1_Click()
{
    if (!scriviRiga())
        return;
    vb::HourGlass attesa(this);
    const int n = TDBGrid1->Columns().Count();
    const bool consegnato = consegna_foglio(
        [&](xl::Workbook &cartella) {
            xl::Worksheet &foglio = cartella.activeSheet();
            foglio.range(2, 1, 2, 13).setFill(8);
            foglio.setValue(2, 1, windowTitle());
            for (int k = 0; k < n; ++k)
                foglio.setValue(3, k + 2, TDBGrid1->Columns(k).Caption());
            foglio.range(3, 2, 3, 13).setFill(6);
            foglio.autoFitColumns(1, 26);
            foglio.select(foglio.range(QStringLiteral("A1")));
        },
        windowTitle(), msTesto[0].text(),
        // The rows go straight into the file in the order shown, read in one read transaction.
        [&](xl::RowWriter &righe) {
            righe.fitColumns(1, 26);
            int r = 3;
            db::Recordset rs = Data1->recordset();
            if (!rs.isNull()) {
                db::Recordset c = rs.clone();
                std::vector<int> campi;
                for (int k = 0; k < n; ++k)
                    campi.push_back(c.fieldIndex(TDBGrid1->Columns(k).DataField()));
                const db::ReadTransaction lettura(Data1->database());  // ended on every way out
                while (!c.eof()) {
                    r += 1;
                    for (int k = 0; k < n; ++k) {
                        if (campi[size_t(k)] < 0)
                            continue;
                        QVariant valore;
                        tryStep([&] { valore = c.value(campi[size_t(k)]); });
                        if (valore.isValid() && !valore.isNull())
                            righe.setValue(r, k + 2, vb::isNumber(valore) ? QVariant(valore.toDouble()) : valore);
                    }
                    if (!tryStep([&] { c.moveNext(); }))
                        break;
                }
            }
            righeFinali(righe, r);
        });
    // The workbook is the user's now; the register leaves the screen and stays loaded as it is. One
    // that could not be written, or that no program shows, leaves the window where it is.
    if (consegnato)
        Hide();
}

// ---- the country pair ----

RegistroConPaese::RegistroConPaese(const QString &nome, const QString &caption, const QString &tabella,
                                   const QString &domanda)
    : Registro(nome, caption, tabella, domanda)
{
    Data2 = new db::DataControl(this);
    Data2->setObjectName(QStringLiteral("Data2"));
    Label1.add(5, new QLabel(QStringLiteral("Paese:"), SSPanel1));
    Label1[5].setGeometry(twips(4700, 150, 800, 285));
    QComboBox &paesi = Combo1.add(1, new QComboBox(SSPanel1));
    paesi.setGeometry(twips(5500, 90, 3000, 315));
    vb::setKeepTexts(&paesi);
    paesi.installEventFilter(this);
    Label2 = new QLabel(SSPanel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->hide();
    vb::setKeepTexts(Label2);
    lega(&paesi, QStringLiteral("paese"));
    lega(Label2, QStringLiteral("npaese"));
    connect(&paesi, qOverload<int>(&QComboBox::activated), this, [this] { Combo1_Click(1); });
}

void RegistroConPaese::dettagli(const Dettaglio (&boxes)[5])
{
    for (int i = 2; i <= 6; ++i) {
        const int k = i - 2;
        QLineEdit &box = casella(i, QString::fromUtf8(boxes[k].didascalia), 120 + (k % 2) * 4580,
                                 510 + (k / 2) * 390, 3000, boxes[k].lunghezza);
        lega(&box, QString::fromUtf8(boxes[k].campo));
    }
    disponi(10900, 1800);
    ordineTab({TDBGrid1, Command1, Command2, Command3, Combo2, &Combo1[1], &txtFields[2], &txtFields[3],
               &txtFields[4], &txtFields[5], &txtFields[6], SSRibbon1, SSCommand1});
}

void RegistroConPaese::caricaPaesi()
{
    QComboBox &paesi = Combo1[1];
    vb::setKeepTexts(&paesi);
    try {
        Data2->setDatabaseName(FileLingua);
        Data2->setRecordSource(QStringLiteral("select * from paesi order by codigo"));
        Data2->refresh();
        db::Recordset rs = Data2->recordset();
        while (!rs.isNull() && !rs.eof()) {
            paesi.addItem(rs.value(QStringLiteral("pais")).toString());
            rs.moveNext();
        }
    } catch (const VbError &) {
        // No language database: the country box stays empty and rows keep the names they hold.
    }
    paesi.setCurrentIndex(-1);
    Data2->close();
}

void RegistroConPaese::Combo1_Click(int Index)
{
    const int k = Combo1[Index].currentIndex();
    if (k >= 0)
        Label2->setText(QString::number(k + 1));
}

void RegistroConPaese::Label2_Change()
{
    tryStep([this] {
        const int k = int(vb::Val(Label2->text())) - 1;
        QComboBox &paesi = Combo1[1];
        // A code with no country in the box leaves the box as the row's name set it.
        if (k < paesi.count()) {
            paesi.setCurrentIndex(k);
            Combo1_Click(1);
        }
    });
}

QString RegistroConPaese::didascaliaDi(const QWidget *controllo) const
{
    // The country box and the hidden code under it are both the country.
    if ((controllo == Combo1.at(1) || controllo == Label2) && Label1.exists(5))
        return Label1[5].text();
    return QString();
}

void RegistroConPaese::legatoCambiato(QWidget *controllo)
{
    if (controllo == Label2)
        Label2_Change();
}

bool RegistroConPaese::altroTasto(QObject *controllo, int &KeyAscii)
{
    if (controllo != Combo1.at(1))
        return false;
    Combo1_KeyPress(1, KeyAscii);
    return true;
}

void RegistroConPaese::Combo1_KeyPress(int Index, int &KeyAscii)
{
    Q_UNUSED(Index);
    if (KeyAscii == 13)
        salvaEAvanza();
}
