// The person card: the form and its controls, the start of the form, the council and country lists,
// the window position from scheda.cfg, keeping the window on top, the two layouts and the loading of
// the list's current record.
#include "cards/Scheda.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTimer>

#include <memory>
#include <vector>

#include "cards/Scheda_p.h"
#include "list/Lista.h"
#include "platform/runtime/dates.h"
#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "common/CasellaCodice.h"

using namespace Globali;
using namespace scheda;

namespace {

// Design size of the window: 8160 x 5850 twips.
constexpr int kLarghezza = 544;
constexpr int kAltezza = 390;

const QColor kSfondoStruttura(0, 0, 128);
const QColor kSfondoAderente(0, 128, 128);
const QColor kRigheStruttura(0, 100, 140);
const QColor kRigheAderente(0, 100, 100);

void setSfondo(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setBrush(w->backgroundRole(), QBrush(c));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

}  // namespace

Scheda::Scheda()
{
    setObjectName(QStringLiteral("Scheda"));
    setWindowTitle(QStringLiteral("Particolare della Scheda."));
    // No border and no title bar: the card is moved by dragging its background and closed by its "X".
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kLarghezza, kAltezza);
    setSfondo(this, kSfondoStruttura);
    costruisci();
}

void Scheda::costruisci()
{
    // Captions: yellow labels above their controls. Rows: label at y, control at y + 14.
    auto etichetta = [this](int i, const char *caption, int x, int y, int w, QWidget *parent = nullptr) {
        auto *l = new QLabel(QString::fromUtf8(caption), parent ? parent : this);
        l->setGeometry(x, y, w, 14);
        vb::setForeColor(l, kGiallo);
        Label1.add(i, l);
        return l;
    };
    auto testoBox = [this](int i, int x, int y, int w, int lunghezza, QWidget *parent = nullptr) {
        auto *t = new QLineEdit(parent ? parent : this);
        t->setGeometry(x, y, w, 20);
        if (lunghezza > 0)
            t->setMaxLength(lunghezza);
        Text1.add(i, t);
        return t;
    };
    auto lista = [this](int i, int x, int y, int w, QWidget *parent = nullptr) {
        auto *c = new QComboBox(parent ? parent : this);
        c->setGeometry(x, y, w, 20);
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setCompleter(nullptr);
        Combo1.add(i, c);
        return c;
    };
    auto dataBox = [this](int i, int x, int y, int w) {
        auto *d = new QLineEdit(this);
        d->setInputMask(QStringLiteral("99/99/9999"));
        d->setGeometry(x, y, w, 20);
        sidtEdit1.add(i, d);
        return d;
    };
    auto bottone = [this](const char *name, const char *caption, const QRect &r, QWidget *parent = nullptr) {
        auto *b = new QPushButton(QString::fromUtf8(caption), parent ? parent : this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(r);
        return b;
    };

    // The panels first, so that the fields below come before their buttons in the tab order.
    SSPanel2 = new QWidget(this);
    SSPanel2->setObjectName(QStringLiteral("SSPanel2"));
    SSPanel2->setGeometry(0, 296, 460, 94);
    SSPanel1 = new QWidget(this);
    SSPanel1->setObjectName(QStringLiteral("SSPanel1"));
    SSPanel1->setGeometry(462, 24, 82, 120);

    // 1. surname, first name
    etichetta(0, "Cognome:", 6, 4, 220);
    testoBox(0, 6, 18, 220, 0);
    etichetta(1, "Nome:", 232, 4, 220);
    testoBox(1, 232, 18, 220, 0);
    // 2. sex, birth year, address, number, flat
    etichetta(2, "Sesso:", 6, 42, 70);
    lista(0, 6, 56, 70);
    etichetta(3, "Data di Nascita:", 80, 42, 106);
    testoBox(16, 80, 56, 60, 6);
    dataBox(0, 80, 56, 60)->hide();
    etichetta(4, "Indirizzo:", 188, 42, 156);
    testoBox(2, 188, 56, 156, 0);
    etichetta(6, "Nr.", 348, 42, 48);
    testoBox(3, 348, 56, 48, 0);
    etichetta(7, "App.", 400, 42, 54);
    testoBox(4, 400, 56, 54, 0);
    // 3. country, postcode, city, e-mail
    etichetta(8, "Paese:", 6, 80, 130);
    lista(1, 6, 94, 130);
    etichetta(9, "Cap:", 140, 80, 60);
    testoBox(5, 140, 94, 60, 0);
    etichetta(10, "Città:", 204, 80, 120);
    testoBox(6, 204, 94, 120, 0);
    etichetta(11, "E-Mail", 328, 80, 126);
    testoBox(7, 328, 94, 126, 0);
    // 4. telephone, fax, occupation
    etichetta(12, "Telefono:", 6, 118, 110);
    testoBox(8, 6, 132, 110, 0);
    etichetta(13, "Fax:", 120, 118, 110);
    testoBox(9, 120, 132, 110, 0);
    etichetta(14, "Occupazione:", 234, 118, 220);
    testoBox(10, 234, 132, 220, 0);
    // 5. orientatore, city and district of activity
    etichetta(15, "Orientatore:", 6, 156, 150);
    testoBox(11, 6, 170, 150, 0);
    etichetta(16, "Città di Attività:", 160, 156, 140);
    testoBox(12, 160, 170, 140, 0);
    etichetta(17, "Quartiere di Attività:", 304, 156, 150);
    testoBox(13, 304, 170, 150, 0);
    // 6. council, flag, entry date, level, sector
    etichetta(5, "Consiglio:", 6, 194, 120);
    TEXT17 = new QComboBox(this);
    TEXT17->setObjectName(QStringLiteral("TEXT17"));
    TEXT17->setGeometry(6, 208, 120, 20);
    TEXT17->setEditable(true);
    TEXT17->setInsertPolicy(QComboBox::NoInsert);
    TEXT17->setCompleter(nullptr);
    TEXT17->lineEdit()->setMaxLength(100);  // what "consiglio" holds
    TEXT17->setMaxVisibleItems(20);
    vb::setKeepTexts(TEXT17);  // council codes
    codiceTEXT17 = new CasellaCodice(TEXT17, CasellaCodice::Dopo::Svuota);
    // The row runs on under the right panel, so that the level and sector entries show whole.
    etichetta(21, "Istanze:", 130, 194, 66);
    Bista = new QCheckBox(this);
    Bista->setObjectName(QStringLiteral("Bista"));
    Bista->setGeometry(130, 208, 20, 20);
    etichetta(18, "Data di ingresso:", 196, 194, 104);
    dataBox(1, 196, 208, 100);
    etichetta(19, "Livello:", 304, 194, 108);
    lista(2, 304, 208, 108);
    etichetta(20, "Settore:", 416, 194, 122);
    lista(3, 416, 208, 122);
    // 7. notes across the card
    etichetta(22, "Osservazioni:", 6, 232, 200);
    Osservazioni = new QPlainTextEdit(this);
    Osservazioni->setObjectName(QStringLiteral("Text1"));
    Osservazioni->setProperty("vbIndex", 14);
    Osservazioni->setGeometry(6, 246, 532, 46);
    Osservazioni->setTabChangesFocus(true);
    Osservazioni->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // the hidden boxes
    testoBox(15, 0, 0, 10, 0)->hide();
    testoBox(17, 0, 0, 10, 0)->hide();
    // The text boxes take as much as their fields hold.
    for (const CasellaScheda &c : caselle_scheda())
        Text1[c.indice].setMaxLength(c.lunghezza);

    // 8. bottom panel: occupation, origin, type toggle, moving, confirm; months, years, counter
    etichetta(24, "Occupazione:", 6, 4, 120, SSPanel2);
    lista(4, 6, 18, 120, SSPanel2);
    etichetta(23, "Provenienza:", 130, 4, 100, SSPanel2);
    lista(5, 130, 18, 100, SSPanel2);
    Command2 = bottone("Command2", "STRUTTURA", QRect(236, 12, 90, 28), SSPanel2);
    static const char *frecce[] = {"<<", "<", ">", ">>"};
    for (int i = 0; i <= 3; ++i) {
        auto *b = bottone("Tasto", frecce[i], QRect(332 + i * 31, 12, 30, 28), SSPanel2);
        Tasto.add(i, b);
        vb::setKeepTexts(b);
    }
    Tasto1 = bottone("Tasto1", "&CONFERMA", QRect(236, 44, 214, 26), SSPanel2);
    {
        QFont f = Tasto1->font();
        f.setBold(true);
        Tasto1->setFont(f);
    }
    etichetta(25, "XX", 6, 48, 100, SSPanel2);
    etichetta(26, "XX", 110, 48, 100, SSPanel2);
    for (int i : {25, 26}) {
        setSfondo(&Label1[i], QColor(0, 0, 64));
        vb::setKeepTexts(&Label1[i]);
    }
    Label2 = new QLabel(QStringLiteral("---"), SSPanel2);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(6, 70, 220, 16);
    vb::setForeColor(Label2, kGiallo);
    vb::setKeepTexts(Label2);

    // 9. right panel: new, cancel, delete; the close button above it
    Aggiungi = bottone("Aggiungi", "Crea Sch.", QRect(2, 0, 76, 28), SSPanel1);
    Tasto2 = bottone("Tasto2", "Annulla", QRect(2, 36, 76, 28), SSPanel1);
    SSCommand1x = bottone("SSCommand1x", "Elimina", QRect(2, 72, 76, 28), SSPanel1);
    Command1 = bottone("Command1", "X", QRect(kLarghezza - 24, 2, 22, 20));
    vb::setKeepTexts(Command1);
    vb::setForeColor(Aggiungi, kRossoScuro);
    vb::setForeColor(Tasto1, kRossoScuro);
    vb::setForeColor(Command2, kNero);  // no kind yet: the first load or toggle sets it

    // The orientatore drop-down under its box, the new-value marker, the message panel.
    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(6, 170 + 20 + 3, 150, 90);
    List1->setFocusPolicy(Qt::ClickFocus);
    List1->hide();
    vb::setKeepTexts(List1);
    NUOVO = new QLabel(QStringLiteral("NUOVO"), this);
    NUOVO->setObjectName(QStringLiteral("NUOVO"));
    NUOVO->setGeometry(80, 150, 50, 14);  // clear of the captions beside the orientatore and council boxes
    {
        QFont f = NUOVO->font();
        f.setBold(true);
        NUOVO->setFont(f);
    }
    vb::setForeColor(NUOVO, kRosso);
    NUOVO->hide();
    Messa = new QWidget(this);
    Messa->setObjectName(QStringLiteral("Messa"));
    Messa->setGeometry(0, 0, 380, 44);
    setSfondo(Messa, QColor(128, 0, 0));
    MESSatt = new QLabel(QStringLiteral("Scegli 'ANNULLA'  o  'CONFERMA'!"), Messa);
    MESSatt->setObjectName(QStringLiteral("MESSatt"));
    MESSatt->setGeometry(4, 4, 372, 36);
    MESSatt->setAlignment(Qt::AlignCenter);
    MESSatt->setWordWrap(true);  // a longer word on two lines
    {
        QFont f = MESSatt->font();
        f.setBold(true);
        f.setPointSize(f.pointSize() + 2);
        MESSatt->setFont(f);
    }
    vb::setForeColor(MESSatt, kGiallo);
    Messa->hide();

    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("ATTENZIONE")},
                                     {1, QStringLiteral("Vuoi Cancellare questa la Scheda di '")},
                                     {2, QStringLiteral("Scegli 'ANNULLA'  o  'CONFERMA'!")},
                                     {3, QStringLiteral("Scheda non presente nella Lista!")},
                                     {4, QStringLiteral("Mancano dati essenziali!")},
                                     {5, QStringLiteral("DATA ERRATA!!!")}});

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);

    // ---- events ----
    for (int i : Text1.indices())
        connect(&Text1[i], &QLineEdit::textChanged, this, [this, i] { Text1_Change(i); });
    connect(Osservazioni, &QPlainTextEdit::textChanged, this, [this] { Text1_Change(14); });
    for (int i : Combo1.indices()) {
        QComboBox *c = &Combo1[i];
        // Choosing an entry, by the user or by the program, is the list's click.
        connect(c, &QComboBox::currentIndexChanged, this, [this, i](int k) {
            if (k >= 0)
                Combo1_Click(i);
        });
        connect(c, &QComboBox::activated, this, [this, i] { Combo1_Click(i); });
        // Text typed into the list's text part chooses no entry.
        connect(c->lineEdit(), &QLineEdit::textEdited, c, [c](const QString &t) {
            if (c->currentIndex() >= 0 && t != c->itemText(c->currentIndex())) {
                const int cursore = c->lineEdit()->cursorPosition();
                c->setCurrentIndex(-1);
                c->setEditText(t);
                c->lineEdit()->setCursorPosition(cursore);
            }
        });
    }
    connect(TEXT17, &QComboBox::editTextChanged, this, &Scheda::TEXT17_Change);
    connect(TEXT17, &QComboBox::activated, this, &Scheda::TEXT17_Click);
    for (int i : sidtEdit1.indices())
        connect(&sidtEdit1[i], &QLineEdit::textChanged, this, [this, i] { sidtEdit1_Change(i); });
    connect(Bista, &QCheckBox::toggled, this, &Scheda::Bista_Click);

    connect(Aggiungi, &QPushButton::clicked, this, &Scheda::Aggiungi_Click);
    connect(Command2, &QPushButton::clicked, this, &Scheda::Command2_Click);
    connect(Tasto1, &QPushButton::clicked, this, &Scheda::Tasto1_Click);
    connect(Tasto2, &QPushButton::clicked, this, &Scheda::Tasto2_Click);
    connect(SSCommand1x, &QPushButton::clicked, this, &Scheda::SSCommand1x_Click);
    connect(Command1, &QPushButton::clicked, this, &Scheda::Command1_Click);
    for (int i : Tasto.indices())
        connect(&Tasto[i], &QPushButton::clicked, this, [this, i] { Tasto_Click(i); });
    connect(Timer1, &QTimer::timeout, this, &Scheda::Timer1_Timer);

    // Every key reaches the form first (Esc closes the card), then the field's own handlers.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
}

// ---- boxes by index --------------------------------------------------------------------------------

QString Scheda::testo(int Index) const
{
    // The notes keep their lines apart with CR LF, as they are stored.
    if (Index == 14)
        return Osservazioni->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
    return Text1[Index].text();
}

void Scheda::setTesto(int Index, const QString &value)
{
    // A box that already holds the text is left alone, so no change is signalled.
    if (testo(Index) == value)
        return;
    if (Index == 14)
        Osservazioni->setPlainText(value);
    else
        Text1[Index].setText(value);
}

QWidget *Scheda::casella(int Index) const
{
    if (Index == 14)
        return Osservazioni;
    return Text1.at(Index);
}

// ---- form start ------------------------------------------------------------------------------------

void Scheda::Form_Load()
{
    LISTACONSIGLIXX();
    // The drop-down just under the orientatore box; the message panel in the middle of the window.
    List1->move(Text1[11].x(), Text1[11].y() + Text1[11].height() + vb::twipsToPixelsY(50));
    List1->raise();
    Messa->move((width() - Messa->width()) / 2, (height() - Messa->height()) / 2);
    Messa->raise();
    x0 = 0;
    y0 = 0;
    if (QScreen *schermo = QGuiApplication::primaryScreen()) {
        const QRect r = schermo->geometry();
        move(r.width() - width(), r.height() - height());
    }
    carica_Coo();
    VaiSUTUTTI();

    // Filling the lists chooses nothing and edits nothing.
    std::vector<std::unique_ptr<QSignalBlocker>> muti;
    for (int i : Combo1.indices())
        muti.push_back(std::make_unique<QSignalBlocker>(&Combo1[i]));

    // Countries in the language in use, in the order of their codes.
    vb::setKeepTexts(&Combo1[1]);
    tryStep([this] {
        db::Database lingua = db::openDatabase(FileLingua, true);
        db::Recordset rs = lingua.openRecordset(QStringLiteral("select * from paesi order by codigo"),
                                                db::RecordsetType::Snapshot);
        while (!rs.eof()) {
            Combo1[1].addItem(rs.value(QStringLiteral("pais")).toString());
            rs.moveNext();
        }
    });
    Combo1[1].setCurrentIndex(-1);

    Combo1[0].addItems({QStringLiteral("Masch."), QStringLiteral("Femm.")});
    Combo1[2].addItems({QStringLiteral("Autoescluso"), QStringLiteral("Collaboratore"), QStringLiteral("D.Gruppo"),
                        QStringLiteral("D.Equipe"), QStringLiteral("D.General"), QStringLiteral("Coordinatore"),
                        QStringLiteral("Coord.Gener.")});
    Combo1[3].addItems({QStringLiteral("Amministrativo"), QStringLiteral("Appoggio"), QStringLiteral("Strutturale")});
    Combo1[4].addItems({QStringLiteral("Disoccupato"), QStringLiteral("Impegato"), QStringLiteral("Studente"),
                        QStringLiteral("Casalinga"), QStringLiteral("Indipendente"), QStringLiteral("Industriale"),
                        QStringLiteral("Pensionato"), QStringLiteral("Operaio"), QStringLiteral("Professionista")});
    Combo1[5].addItems({QStringLiteral("AFRICA"), QStringLiteral("ASIA"), QStringLiteral("EUROPA"),
                        QStringLiteral("L.AMERICA"), QStringLiteral("N.AMERICA"), QStringLiteral("ALTRO")});
    for (int i : Combo1.indices()) {
        Combo1[i].setCurrentIndex(-1);
        Combo1[i].setEditText(QString());
    }
    muti.clear();

    tryStep([this] { Lingue::traduci_form(this, FileLingua); });
    Timer1->start();
}

void Scheda::LISTACONSIGLIXX()
{
    QString archivio;
    if (Lista *lista = Lista::existing())
        archivio = lista->Data1->databaseName();
    carica_consigli(archivio);
    const QSignalBlocker muto(TEXT17);
    TEXT17->clear();
    QStringList codici;
    codici.reserve(NumConsigli);
    for (int i = 1; i <= NumConsigli; ++i)
        codici << Consigli[i];
    TEXT17->addItems(codici);
    TEXT17->setCurrentIndex(-1);
    TEXT17->setEditText(QString());
}

void Scheda::carica_Coo()
{
    // The window keeps what it has from the first line that cannot be read.
    tryStep([this] {
        const QStringList righe = vb::ReadAnsiLines(vb::AppFile(QStringLiteral("scheda.cfg")));
        if (righe.isEmpty())
            return;
        move(x(), vb::twipsToPixelsY(vb::Val(righe.at(0))));
        if (righe.size() < 2)
            return;
        move(vb::twipsToPixelsX(vb::Val(righe.at(1))), y());
    });
}

void Scheda::VaiSUTUTTI()
{
    tryStep([this] {
        // Only a card already on screen is made anew here (not the one loading).
        const bool rifatta = !(windowFlags() & Qt::WindowStaysOnTopHint) && isVisible();
        if (!(windowFlags() & Qt::WindowStaysOnTopHint))
            setWindowFlag(Qt::WindowStaysOnTopHint, true);
        show();
        // A new flag makes a new window, which the desktop does not activate by itself: the card would
        // come back behind the list it stays above.
        if (rifatta) {
            raise();
            activateWindow();
        }
    });
}

void Scheda::NoVaiSUTUTTI()
{
    if (windowFlags() & Qt::WindowStaysOnTopHint)
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
    show();
}

// ---- state read from the look of the buttons --------------------------------------------------------

bool Scheda::isStruttura() const { return coloreTesto(Command2) == kVerde; }
bool Scheda::isNuova() const { return coloreTesto(Aggiungi) == kVerde; }

Lista *Scheda::listaDellaScheda() const
{
    Lista *lista = Lista::existing();
    if (!lista || lista->Data1->databaseName() != archivioScheda)
        return nullptr;
    return lista;
}

// ---- layouts ---------------------------------------------------------------------------------------

void Scheda::applicaLayout(bool struttura, bool caricando)
{
    const QColor sfondo = struttura ? kSfondoStruttura : kSfondoAderente;
    setSfondo(this, sfondo);
    if (caricando) {
        const QColor righe = struttura ? kRigheStruttura : kRigheAderente;
        tryStep([&] {
            sfondo_righe(this, vb::pixelsToTwipsY(height()), vb::pixelsToTwipsX(width()), righe, righe, sfondo,
                         sfondo);
        });
    }
    tryStep([&] {
        Command2->setText(Lingue::traduci_testo(struttura ? QStringLiteral("STRUTTURA") : QStringLiteral("ADERENTE")));
    });
    vb::setForeColor(Command2, struttura ? kVerde : kBluScuro);
    for (QWidget *w : {static_cast<QWidget *>(&sidtEdit1[1]), static_cast<QWidget *>(&Label1[18]),
                       static_cast<QWidget *>(&Combo1[2]), static_cast<QWidget *>(&Label1[19]),
                       static_cast<QWidget *>(&Combo1[3]), static_cast<QWidget *>(&Label1[20]),
                       static_cast<QWidget *>(&Combo1[5]), static_cast<QWidget *>(&Label1[23])})
        w->setVisible(struttura);
    Label1[21].setText(struttura ? QStringLiteral("Istanze:") : QStringLiteral("Rilevatore:"));
    if (!struttura) {
        for (QWidget *w : {static_cast<QWidget *>(&Label1[6]), static_cast<QWidget *>(&Label1[7]),
                           static_cast<QWidget *>(&Text1[3]), static_cast<QWidget *>(&Text1[4])})
            w->setVisible(true);
        Label1[3].setText(QStringLiteral("Anno di nascita:"));
    } else if (caricando) {
        tryStep([this] { Label1[3].setText(Lingue::traduci_testo(QStringLiteral("Anno di nascita:"))); });
    }
}

void Scheda::Command2_Click()
{
    SchedaModificata = true;
    applicaLayout(!isStruttura(), false);
}

// ---- loading ---------------------------------------------------------------------------------------

void Scheda::svuotaScheda()
{
    // The program empties the boxes: no change it makes counts as the user's edit.
    const QScopedValueRollback<bool> caricando(m_caricando, true);
    auto svuotaLista = [](QComboBox &c) {
        c.setCurrentIndex(-1);
        c.setEditText(QString());
    };
    tryStep([&] { setTesto(0, QString()); });
    tryStep([&] { setTesto(1, QString()); });
    tryStep([&] { svuotaLista(Combo1[0]); });
    tryStep([&] { svuotaData(&sidtEdit1[0]); });
    for (int i : {2, 3, 4})
        tryStep([&] { setTesto(i, QString()); });
    tryStep([&] { svuotaLista(Combo1[1]); });
    for (int i = 5; i <= 14; ++i)
        tryStep([&] { setTesto(i, QString()); });
    tryStep([&] { Bista->setChecked(false); });
    tryStep([&] { svuotaData(&sidtEdit1[1]); });
    for (int i = 2; i <= 5; ++i)
        tryStep([&] { svuotaLista(Combo1[i]); });
    tryStep([&] { setTesto(16, QString()); });
    tryStep([&] { TEXT17->setEditText(QString()); });
    idScheda = QVariant();
    immagineScheda = db::Recordset::RowImage();
    m_rigaScheda = db::Recordset();
    m_scritturaFallita = false;
}

bool Scheda::carica_Dati()
{
    // The program fills the boxes: no change it makes counts as the user's edit.
    const QScopedValueRollback<bool> caricando(m_caricando, true);
    auto svuotaLista = [](QComboBox &c) {
        c.setCurrentIndex(-1);
        c.setEditText(QString());
    };
    // The current record: the list's, or the one read for a card without its list.
    db::Recordset rs = m_senzaLista;
    if (rs.isNull()) {
        Lista *lista = Lista::existing();
        if (lista)
            archivioScheda = lista->Data1->databaseName();
        if (lista)
            tryStep([&] { rs = lista->Data1->recordset(); });
    }
    bool corrente = false;
    tryStep([&] { corrente = !rs.isNull() && !rs.eof() && !rs.bof(); });
    // The record as stored now (another copy of the program may have changed it since the list read
    // it), read through a cursor of its own before anything on the card changes: what the card shows,
    // and what a save may write over.
    db::Recordset riga;
    if (corrente) {
        try {
            db::Recordset c = rs.clone();
            c.setBookmark(rs.bookmark());
            c.value(0);
            riga = c;
        } catch (const std::exception &e) {
            // A record deleted since the list read it is no record; any other failure is a read that
            // did not come back (another copy holds the archive, or the user stopped the wait): the card
            // keeps the record it shows, and the list goes back to it, so that the same move tries again.
            const auto *errore = dynamic_cast<const VbError *>(&e);
            if (!errore || errore->number() != 3167) {
                tornaAllaScheda(rs);
                letturaMancata(e);
                return false;
            }
        }
    }
    // 1. Empty every control.
    svuotaScheda();
    // 2. Nothing more without a current record.
    if (riga.isNull())
        return true;
    m_rigaScheda = riga;
    tryStep([&] { idScheda = riga.value(QStringLiteral("id")); });
    tryStep([&] { immagineScheda = riga.image(); });
    // Another record on the card ends new-card mode.
    vb::setForeColor(Aggiungi, kRossoScuro);

    auto campo = [&](const char *nome) { return riga.value(QString::fromLatin1(nome)); };
    // Text of a field; a Null field leaves the box as step 1 left it.
    auto testoCampo = [&](const char *nome) {
        const QVariant v = campo(nome);
        if (v.isNull())
            throw VbError(QStringLiteral("Uso non valido di Null"), 94);
        return v.toString();
    };
    // The item of a coded field: code k is item k - 1; anything else leaves no item chosen.
    auto codice = [&](QComboBox &c, const char *nome) {
        const QVariant v = campo(nome);
        const int k = v.isNull() ? 0 : v.toInt();
        c.setCurrentIndex(-1);
        c.setEditText(QString());
        if (k < 1 || k > c.count())
            throw VbError(QStringLiteral("Valore di proprietà non valido"), 380);
        c.setCurrentIndex(k - 1);
    };

    // 3. Layout of the card's kind.
    tryStep([&] { applicaLayout(!campo("tipo").isNull() && campo("tipo").toInt() == 1, true); });
    // 4. Position in the list: the record read, wherever the list's cursor stands by now.
    tryStep([&] {
        Label2->setText(QStringLiteral("Record ") + QString::number(riga.absolutePosition() + 1) + QStringLiteral("/") +
                        QString::number(riga.recordCount()));
    });
    // 5. The fields in the order of the field map.
    tryStep([&] { setTesto(0, testoCampo("cognome")); });
    tryStep([&] { setTesto(1, testoCampo("nome")); });
    tryStep([&] {
        svuotaLista(Combo1[0]);
        const QString sesso = testoCampo("sesso");
        if (sesso == QLatin1String("H"))
            Combo1[0].setCurrentIndex(0);
        else if (sesso == QLatin1String("M"))
            Combo1[0].setCurrentIndex(1);
    });
    tryStep([&] { Label1[26].setText(QString()); });
    tryStep([&] { setTesto(2, testoCampo("indirizzo")); });
    tryStep([&] { setTesto(3, testoCampo("ncivic")); });
    tryStep([&] { setTesto(4, testoCampo("appartamento")); });
    tryStep([&] { codice(Combo1[1], "paese"); });
    tryStep([&] { setTesto(5, testoCampo("cap")); });
    tryStep([&] { setTesto(6, testoCampo("citta")); });
    tryStep([&] { setTesto(7, testoCampo("email")); });
    tryStep([&] { setTesto(8, testoCampo("tel")); });
    tryStep([&] { setTesto(9, testoCampo("fax")); });
    tryStep([&] { setTesto(10, testoCampo("occupazioneE")); });
    tryStep([&] { setTesto(11, testoCampo("orientatore")); });
    tryStep([&] { setTesto(12, testoCampo("cittaA")); });
    tryStep([&] { setTesto(13, testoCampo("quartiere")); });
    tryStep([&] { setTesto(14, testoCampo("osservazioni")); });
    tryStep([&] {
        const QVariant v = campo("istanze");
        Bista->setChecked(!v.isNull() && v.toInt() != 0);
    });
    tryStep([&] {
        const QVariant v = campo("dataing");
        if (!v.isNull())
            sidtEdit1[1].setText(vb::FormatDMY(v.toDate()));
    });
    // 6. Months since the entry date.
    tryStep([&] {
        Label1[25].setText(QString());
        QDate ingresso;
        if (haData(&sidtEdit1[1], &ingresso))
            Label1[25].setText(QStringLiteral("Mesi:") + vb::Str(vb::DateDiffMonths(ingresso, vb::Today())));
    });
    // 7. The coded fields, the birth year and the council.
    tryStep([&] { codice(Combo1[2], "livello"); });
    tryStep([&] { codice(Combo1[3], "settore"); });
    tryStep([&] { codice(Combo1[4], "occupazione"); });
    tryStep([&] { codice(Combo1[5], "provenienza"); });
    tryStep([&] {
        const QVariant v = campo("annon");
        if (!v.isNull())
            setTesto(16, vb::CStrNum(v.toDouble()));
    });
    tryStep([&] { TEXT17->setEditText(testoCampo("consiglio")); });
    // 8. Years since the birth year.
    tryStep([&] {
        const double anno = vb::Val(testo(16));
        if (anno != 0)
            Label1[26].setText(QStringLiteral("Anni:") + vb::Str(vb::Today().year() - anno));
    });
    // 9. The card now holds the record as stored.
    m_caricata = statoCaselle();
    SchedaModificata = false;
    liberaLista();
    return true;
}

bool Scheda::mostraRiga(const db::Recordset &lista) const
{
    bool stessa = false;
    tryStep([&] {
        stessa = !m_rigaScheda.isNull() && m_rigaScheda.sameKeyset(lista) && !lista.eof() && !lista.bof()
                 && m_rigaScheda.bookmark() == lista.bookmark();
    });
    return stessa;
}

void Scheda::tornaAllaScheda(db::Recordset &lista)
{
    // The list's cursor back on the card's record, when it still runs over the rows the card was read
    // from (no read: a bookmark of its own rows).
    // The rows on screen stay: the row the user clicked is still under the mouse to try again.
    Lista *form = Lista::existing();
    tryStep([&] {
        if (m_rigaScheda.isNull() || !m_rigaScheda.sameKeyset(lista))
            return;
        const auto torna = [&] { lista.setBookmark(m_rigaScheda.bookmark()); };
        if (form && form->TDBGrid1)
            form->TDBGrid1->keepingTheView(torna);
        else
            torna();
    });
}

void Scheda::letturaMancata(const std::exception &e)
{
    const auto *errore = dynamic_cast<const VbError *>(&e);
    if (!errore || errore->number() != 3218) {
        NoVaiSUTUTTI();
        vb::ShowError(e);
        VaiSUTUTTI();
        return;
    }
    // Busy: said in the card's panel, once the card is on screen (the list shows it after loading it).
    const QString parola =
        Lingue::traduci_testo(QStringLiteral("Archivio occupato: scheda non ancora letta. Riprova!"));
    if (isVisible()) {
        mess_CO(parola);
        return;
    }
    QTimer::singleShot(0, this, [this, parola] {
        if (isVisible())
            mess_CO(parola);
    });
}
