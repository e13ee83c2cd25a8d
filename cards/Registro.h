#pragma once
// What the three registers of the councils' resources share: premises (`Sch_loc`, table `locali`),
// publications (`Sch_Pub`, `pubblicazioni`) and materials (`Sch_Mat`, `materiali`).
//
// A register is a modal window: a grid over its table (`TDBGrid1` bound to `Data1`), a detail panel
// whose boxes are bound to the fields of the current row, "Aggiungi", "Elimina", "Esci", the filter
// toggle that narrows the rows to the list's current filter as far as it applies to the register's
// fields (`FiltroRisorse`), the sort by a click on a heading, the row count and the Excel export.
//
// The bound boxes: what the user types in them is written into the row they show when the current
// row changes (whoever moves it), with Enter, before the rows are read again, before an export and
// when the window closes. A value the table refuses (or an archive that cannot be written) is reported
// with its field named by its caption; the row stays current and the boxes keep the typed text until it is corrected
// or dropped with Esc. Closing the window, by any of its ways, never waits on such a write: the user is
// told, and the edit goes with the window. A write refused because another copy kept the archive busy
// past the wait, or changed the typed field meanwhile, is not such a write: when closing meets it the
// user chooses whether the window closes without the typing or stays with it.
//
// A write asked for while the window's write runs (waiting for the archive) is not started, and the
// window neither deletes a row nor closes meanwhile.
//
// A write waits while another copy of the program writes, and writes only the fields the user typed
// in, each only while it still holds what the box read: a change of other fields made meanwhile (by
// another copy or by a command of this one) stays beside it. When a typed field changed meanwhile, the
// write is refused naming the field and its values, the boxes show the row as stored with the user's
// typing put back where the user typed, and Enter writes it again, Esc drops it, and closing the window
// asks which. A row deleted meanwhile is said to be so, and the typing can be stored as a new row.
//
// Reading: a row is read whole before any box changes. A read that does not come back (another copy
// holds the archive, the user stopped the wait) leaves the boxes on the row they show, unedited, puts the
// cursor back on it, so that the same move tries again, and says so. Rows that cannot be read when the
// window opens, or after a sort, a filter or a delete, are no rows: the window says so, offers nothing
// to add, delete or export, keeps the materials totals as they were, and closes (opened again, it reads
// them). A register loaded hidden without its rows reads them when it is shown.
//
// Loading a register, shown or not, deletes the rows of its table that have no council and rebuilds
// `FiltroRisorse`; closing it deletes them again.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <vector>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"

class CasellaCodice;
namespace xl {
class Worksheet;
class RowWriter;
}

namespace Registri {

// A grid column of a register: heading, bound field and width in twips.
struct Colonna {
    const char *caption;
    const char *campo;
    int larghezza;
};

// The grid columns of the register over this table ("locali", "pubblicazioni", "materiali"), in
// their order; empty for another table.
const std::vector<Colonna> &colonne(const QString &tabella);

// The register filter of a table, built from the list's current filter: the council term of the list
// (`FiltroCons`), then for every register column and every list column whose bound fields begin with
// the same three letters (any case) and whose filter box holds a text, a "begins with" term (or a
// "contains" term when the list's "Filtro Contenuto..." is ticked) on the register's field; for
// premises and publications the list's country. The box text goes in as an SQL literal. With an open
// archive given, a field its table lacks takes no term. Empty, or terms each beginning " and ".
QString filtro_risorse(const QString &tabella, const db::Database &archivio = db::Database());

// Deletes the rows of the table that have no council (Null or the empty text). A table without such rows
// is only read: no write, so no wait for another copy reading or writing the archive.
void purga(db::Database &archivio, const QString &tabella);

// The text of a count or a sum as the registers show it: a leading blank when not negative.
QString numeroTesto(double valore);

}  // namespace Registri

class Registro : public vb::Form
{
    Q_OBJECT
public:
    // ---- controls ----
    vb::DataGrid *TDBGrid1;     // the rows of the register
    db::DataControl *Data1;     // cursor over the register's table in the open archive
    QWidget *SSPanel1;          // detail panel
    QComboBox *Combo2;          // council box, bound to CONSIGLIO
    CasellaCodice *codiceCombo2;  // its check of the code on leaving
    vb::ControlArray<QLabel> lblLabels{QStringLiteral("lblLabels")};
    vb::ControlArray<QLineEdit> txtFields{QStringLiteral("txtFields")};  // detail boxes
    QPushButton *Command1;      // "Esci"
    QPushButton *Command2;      // "Aggiungi"
    QPushButton *Command3;      // "Elimina"
    QPushButton *SSRibbon1;     // filter toggle (checkable: down = checked)
    QPushButton *SSCommand1;    // Excel export
    QLabel *TotaleSS;           // row count
    QWidget *MSGBOXxxx;         // hidden message texts
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};  // 0 title, 1 delete question

    const QString &tabella() const { return m_tabella; }
    // Recomputes the count label (the materials register also its column totals).
    virtual void calcola();
    // Writes what the user typed in the bound boxes into the row they show; false (with a message naming
    // the field) when the table refused a value or the archive the write: the boxes keep the text. When
    // the window closes (`chiudendo`) the message says that the edit is dropped.
    bool scriviRiga(bool chiudendo = false);
    // True while the boxes hold the very typing whose write was refused last, or typing put back over a
    // row changed meanwhile (the user has been told that Enter writes it and Esc drops it): a write on
    // leaving a box does not try it.
    bool giaRifiutata() const;

public slots:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Data1_Reposition();
    void SSRibbon1_Click(bool Value);
    void TDBGrid1_HeadClick(int ColIndex);
    void SSCommand1_Click();

protected:
    Registro(const QString &nome, const QString &caption, const QString &tabella, const QString &domanda);

    void Form_Load() override;
    void Form_Activate() override;
    void Form_Unload(bool &cancel) override;

    // ---- what each register adds ----
    // Set-up steps of its own, after the council box is filled (countries) and after the rows are read
    // (the materials totals).
    virtual void caricaPaesi() {}
    virtual void dopoLettura() {}
    // A bound control got the row's value (the code label sets the country box).
    virtual void legatoCambiato(QWidget *controllo) { Q_UNUSED(controllo); }
    // The caption of a bound control that is neither a detail box nor the council box; "" none.
    virtual QString didascaliaDi(const QWidget *controllo) const
    {
        Q_UNUSED(controllo);
        return QString();
    }
    // After the row's typing was written, inside the same transaction: the fields worked out from the
    // others (the materials total) written from the row as now stored.
    virtual void dopoScrittura(db::Recordset &riga) { Q_UNUSED(riga); }
    // Writes after the export's records (the materials totals row); r is the last row written.
    virtual void righeFinali(xl::RowWriter &righe, int &r) { Q_UNUSED(righe); Q_UNUSED(r); }
    // A key in a control that is neither a detail box nor the council box; false: not handled here.
    virtual bool altroTasto(QObject *controllo, int &KeyAscii)
    {
        Q_UNUSED(controllo);
        Q_UNUSED(KeyAscii);
        return false;
    }

    virtual void Combo2_KeyPress(int &KeyAscii);
    virtual void txtFields_KeyPress(int Index, int &KeyAscii);
    virtual void txtFields_LostFocus(int Index);
    void txtFields_GotFocus(int Index);

    // ---- building ----
    // Binds a control (line edit, combo box or label) to a field of the current row.
    void lega(QWidget *controllo, const QString &campo);
    // A bound control whose field is worked out from the others (dopoScrittura): never written as shown.
    void derivato(QWidget *controllo);
    // A detail box with its caption in the panel, at a position in twips.
    QLineEdit &casella(int Index, const QString &didascalia, int sinistra, int alto, int larghezza, int lunghezza);
    // Lays out the window for the panel height (twips) and the grid width.
    void disponi(int larghezza, int altezzaPanel);
    // The tab order, first to last.
    void ordineTab(std::initializer_list<QWidget *> ordine);

    // Enter in a box: the row is written and the focus goes on.
    void salvaEAvanza();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Legato {
        QPointer<QWidget> controllo;
        QString campo;
        QString caricato;  // the text it showed when the row was read or last written
        bool derivato = false;  // worked out from the other fields, not typed
    };
    // A bound field by the caption of its control, as the user sees it (the field's name when it has none).
    QString didascalia(const QString &campo) const;
    // The bound controls whose text differs from the row as read: the user's typing.
    std::vector<Legato *> digitati();
    // After the row was found deleted meanwhile: the typing stored as a new row, or dropped.
    bool dopoEliminazione(bool chiudendo);
    static QString testoDi(const QWidget *controllo);
    void mettiTesto(QWidget *controllo, const QString &testo);
    // The current row into the bound controls, read before any of them changes; false when the read
    // did not come back (another copy holds the archive, the user stopped the wait): the controls keep
    // the row they show, unedited, the cursor goes back to it and the user is told (rigaNonLetta).
    bool mostraRiga();
    void rigaNonLetta(const std::exception &e);
    // The row the cursor `c` stands on into the bound controls, as read now; true when there is one
    // (none: `c` Nothing or past its rows, or the row deleted meanwhile). A read that does not come
    // back throws, the controls unchanged.
    bool leggiRiga(db::Recordset &c);
    // Runs the record source again after writing the row; false when the row could not be written.
    // Rows that cannot be read leave the register without rows, said so, nothing to add, delete or
    // export, and the window on screen closing (righeNonLette, abilita).
    bool aggiorna();
    void righeNonLette(const std::exception &e);
    void abilita();
    // The window's height for the detail panel (seen only when there is a current row), centred.
    void adattaFinestra();
    void consegnaFiltro(const QString &coda);
    bool filtraTasto(QObject *watched, QKeyEvent *event);

    QString m_tabella;
    std::vector<Legato> m_legati;
    db::Recordset::Bookmark m_riga = -1;  // the row the bound controls show; -1 none
    db::Recordset::RowImage m_immagine;   // that row as they read it: a write goes only over it
    QStringList m_rifiutata;              // the boxes' texts when their write was refused last; empty none
    QStringList testiLegati() const;
    bool m_riposiziona = false;           // moving back to a row whose writing failed
    bool m_riproposta = false;            // the boxes hold typing put back over a row changed meanwhile
    bool m_restaAperta = false;           // closing: the user chose to keep the window and its typing
    bool m_scrivendo = false;             // scriviRiga runs (it may wait for the archive)
    bool m_appenaCaricato = false;        // Form_Load has just run (its showing reads nothing again)
};

// A register whose rows carry a country (premises and publications): the country box shows the names of
// the language database's countries, item k - 1 the name of country code k; choosing one writes the name
// into `paese` and the code into `npaese` through the hidden label `Label2`.
class RegistroConPaese : public Registro
{
    Q_OBJECT
public:
    vb::ControlArray<QComboBox> Combo1{QStringLiteral("Combo1")};  // element 1: the country box
    vb::ControlArray<QLabel> Label1{QStringLiteral("Label1")};     // element 5: "Paese:"
    QLabel *Label2;             // hidden, bound to npaese
    db::DataControl *Data2;     // the countries of the language database, while they are read

public slots:
    void Combo1_Click(int Index);
    void Label2_Change();

protected:
    RegistroConPaese(const QString &nome, const QString &caption, const QString &tabella, const QString &domanda);

    // The detail boxes 2 to 6: bound field, caption and largest length of each; then the window's
    // layout and tab order.
    struct Dettaglio {
        const char *campo;
        const char *didascalia;
        int lunghezza;
    };
    void dettagli(const Dettaglio (&boxes)[5]);

    void caricaPaesi() override;
    void legatoCambiato(QWidget *controllo) override;
    QString didascaliaDi(const QWidget *controllo) const override;
    bool altroTasto(QObject *controllo, int &KeyAscii) override;
    virtual void Combo1_KeyPress(int Index, int &KeyAscii);
};
