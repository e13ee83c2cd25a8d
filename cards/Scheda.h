#pragma once
// The person card: a borderless modeless window kept on top that shows and edits one card of
// `schedap`. It has no record set of its own: it loads the current record of the list's data control
// (`Lista.Data1`), and remembers the archive and the `id` of the record it loaded, so that a save
// lands on that card or is refused, never on another one.
//
// Two states live in the look of its buttons, as the program always had them: the kind of card in
// the text colour of the type toggle `Command2` (green: STRUTTURA, anything else: ADERENTE) and
// new-card mode in the text colour of `Aggiungi` (green: the next confirm adds a row).
//
// Edited state: Globali::SchedaModificata, set by every change the user makes in a field and by the
// type toggle (never by the program filling the boxes with a record), cleared by a load, a save and a
// cancel that finds no record. While it is set the confirm button blinks, the list's grid is switched
// off, and the card refuses to be unloaded or left. While a confirm runs (it may wait for the archive),
// a second one is not started and the card does not close. A refused save leaves it
// set (the edits stay on the card); only an archive that takes no writes at all lets the card close
// without them, after a word.
//
// The code is split by subject: Scheda.cpp (form, layouts, loading, position, on top),
// Scheda_salva.cpp (saving), Scheda_flusso.cpp (new card, confirm, checks, duplicate test, cancel,
// delete, moving, blinking, closing), Scheda_campi.cpp (field events, orientatore drop-down, council
// box, dragging).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVariant>

#include "platform/db/db.h"
#include "platform/forms/forms.h"

class CasellaCodice;
class Lista;

class Scheda : public vb::Form, public vb::DefaultInstance<Scheda>
{
    Q_OBJECT
public:
    Scheda();

    // ---- controls ----
    // Text fields 0..13, 16 and the hidden 15 and 17; the notes box 14 is the multi-line `Osservazioni`
    // (reach any of them by index through testo() / setTesto()).
    vb::ControlArray<QLineEdit> Text1{QStringLiteral("Text1")};
    QPlainTextEdit *Osservazioni;  // Text1(14)
    // 0 sex, 1 country, 2 level, 3 sector, 4 occupation, 5 origin: the code is the chosen position + 1.
    vb::ControlArray<QComboBox> Combo1{QStringLiteral("Combo1")};
    QComboBox *TEXT17;             // the council box
    CasellaCodice *codiceTEXT17;   // its check of the code on leaving
    QCheckBox *Bista;              // the `istanze` flag
    // Date edits "dd/mm/yyyy": 0 the hidden birth date, 1 the entry date.
    vb::ControlArray<QLineEdit> sidtEdit1{QStringLiteral("sidtEdit1")};
    vb::ControlArray<QLabel> Label1{QStringLiteral("Label1")};  // 0..26
    QLabel *Label2;                // record counter
    QListWidget *List1;            // orientatore drop-down
    QLabel *NUOVO;                 // marker of a value new to the archive
    QWidget *SSPanel1;             // new, cancel, delete
    QWidget *SSPanel2;             // bottom panel
    QPushButton *Command2;         // type toggle
    QPushButton *Command1;         // "X"
    vb::ControlArray<QPushButton> Tasto{QStringLiteral("Tasto")};  // "<<", "<", ">", ">>"
    QPushButton *Tasto1;           // "&CONFERMA"
    QPushButton *Tasto2;           // "Annulla"
    QPushButton *Aggiungi;         // "Crea Sch."
    QPushButton *SSCommand1x;      // "Elimina"
    QTimer *Timer1;                // blink timer, 300 ms
    QWidget *Messa;                // message panel
    QLabel *MESSatt;               // its text
    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};

    // ---- what the card edits ----
    // The archive and the id of the record loaded last; Null id: no record (empty card or new card).
    QString archivioScheda;
    QVariant idScheda;
    // The record as the card read it when it loaded: a save writes only while the stored record is still
    // that one, so that a change another copy of the program made meanwhile is never written over.
    db::Recordset::RowImage immagineScheda;

    // ---- text of a box by index (14 is the notes box) ----
    QString testo(int Index) const;
    void setTesto(int Index, const QString &value);
    QWidget *casella(int Index) const;

    // ---- form, layouts, loading ----
    void LISTACONSIGLIXX();
    void carica_Coo();
    void VaiSUTUTTI();
    void NoVaiSUTUTTI();
    // Fills the card from the list's current record; steps run with errors ignored. The record is read
    // before anything on the card changes, and filling the boxes is never the user's edit. A record that
    // cannot be read (another copy holds the archive, the user stopped the wait) leaves the card as it
    // was, edited or not, says so, and puts the list back on the card's record: the same move tries
    // again. False then.
    bool carica_Dati();
    // True when the card shows the record on which `lista` (the list's cursor) stands, read from its rows.
    bool mostraRiga(const db::Recordset &lista) const;
    // True while the card is a STRUTTURA card (the toggle's text is green).
    bool isStruttura() const;
    // True in new-card mode (the new-card button's text is green).
    bool isNuova() const;

    // ---- saving ----
    // Writes the card into its record (a new row in new-card mode), all fields in one transaction.
    // Only the fields whose box the user changed are written: a box counts as changed when it shows
    // other than it showed when the card loaded the record (not the stored value, which a box may show
    // in another form: Null as "", notes with other line ends, a code no list entry has). A change of
    // other fields made meanwhile (by another copy of the program or by one of its own commands) stays.
    // On failure it shows the error's description, keeps the card as it is, still edited, and answers
    // false. When one of the changed fields was changed also in the archive since the card loaded it,
    // the card shows the record as stored, names those fields by their captions on the card with both
    // values and offers to put the user's changes back on it, to be confirmed again. A record deleted
    // meanwhile: the edit is offered as a new card.
    bool Salva_Dati();

    // A field of `schedap` by the caption of its box on the card (the stored name when it has no box),
    // and a stored value of it as the card shows it (a code as its list's entry).
    QString nomeCampo(const QString &campo) const;
    QString testoValore(const QString &campo, const QVariant &valore) const;

    // ---- workflow ----
    bool controlla();
    bool Doppio(const QString &XXNome, const QString &XXcognome, const QString &XXtel, qint16 XXannon,
                double bid);
    void mess_CO(const QString &Scritta);

    // ---- field behaviour ----
    void carica_listaXX();
    void cerca_N();

public slots:
    void Aggiungi_Click();
    void Command2_Click();
    void Tasto1_Click();
    void Tasto2_Click();
    void SSCommand1x_Click();
    void Tasto_Click(int Index);
    void Command1_Click();
    void Timer1_Timer();

    void Text1_Change(int Index);
    void TEXT17_Change();
    void TEXT17_Click();
    void Combo1_Click(int Index);
    void sidtEdit1_Change(int Index);
    void Bista_Click();

protected:
    void Form_Load() override;
    void Form_Unload(bool &cancel) override;
    void Form_Deactivate();
    void Form_KeyDown(int KeyCode, int Shift);

    void Text1_GotFocus(int Index);
    void Text1_KeyPress(int Index, int &KeyAscii);
    void Text1_KeyDown(int Index, int &KeyCode, int Shift);
    void Text1_LostFocus(int Index);
    void TEXT17_GotFocus();
    void TEXT17_KeyPress(int &KeyAscii);
    void Combo1_KeyPress(int Index, int &KeyAscii);
    void sidtEdit1_GotFocus(int Index);
    void sidtEdit1_KeyPress(int Index, int &KeyAscii);

    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void costruisci();
    void applicaLayout(bool struttura, bool caricando);
    // The list when it is loaded and shows the card's archive; nullptr otherwise.
    Lista *listaDellaScheda() const;
    // Switches the list's grid on again: the card no longer holds edits, or closes.
    static void liberaLista();
    void posaNuovo(QWidget *sopra);
    bool filtraTasto(QObject *watched, QKeyEvent *event);

    // What every box, list, check and the kind show, in one list: the card's state as loaded and as edited.
    QStringList statoCaselle() const;
    // Puts back on the card what `modificata` shows where it differs from `caricata`.
    void riportaCaselle(const QStringList &caricata, const QStringList &modificata);
    // After a save refused because the record changed meanwhile: the stored record on the card, and the
    // user's changes offered back.
    void dopoConflitto(const VbError &errore, const std::vector<db::Recordset::Conflict> &conflitti);
    // Writes the card's boxes into its record, or into a new row when `nuovaRiga`; `eliminata` tells a
    // record deleted since the card read it (nothing is written then). Errors go on to the caller.
    void scriviScheda(bool nuovaRiga, bool &eliminata, std::vector<db::Recordset::Conflict> &conflitti);
    // A save that failed: told, and the card keeps the edits.
    void scritturaRifiutata(const std::exception &e);
    // After a save that found the record deleted meanwhile: the user stores the edit as a new card, or
    // drops it. True when it was stored.
    bool dopoEliminazione();

    // After a load that could not read: the list's cursor back on the card's record; the word to the user.
    void tornaAllaScheda(db::Recordset &lista);
    // Every box empty and the card standing for no record, unedited.
    void svuotaScheda();
    void letturaMancata(const std::exception &e);

    QStringList m_caricata;          // statoCaselle() when the card loaded its record
    db::Recordset m_rigaScheda;      // a cursor on the card's record among the list's rows; Nothing: none
    bool m_caricando = false;        // carica_Dati fills the boxes: their changes are not edits
    bool m_salvando = false;         // the confirm runs (it may wait for the archive): not started again
    db::Recordset m_senzaLista;      // while set, the record carica_Dati loads in place of the list's
    // The last save was refused by an archive that takes no writes: closing drops the edits, after a word.
    bool m_scritturaFallita = false;

    qint16 x0 = 0;  // window drag origin; 0: no drag under way
    qint16 y0 = 0;
    bool m_inMessaggio = false;  // mess_CO is blinking
};
