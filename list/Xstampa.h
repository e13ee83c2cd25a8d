#pragma once
// The print window of the list: the user picks columns of the cards, sees page 1 drawn on a sheet at
// its printed size, prints every page on the chosen printer (or into a PDF file) with "pag. n" footers,
// or writes the same table into a new workbook.
//
// The cards come from one of two openers, told apart by the hidden flag `bidprg`:
//   "0" (as loaded)  the list's cards, `Lista.Data1`, every card of the filtered list in its order;
//   any other number the duplicate search's result, the data control in `sorgenteDoppi`.
// The duplicate search opens the window so:
//     Xstampa &x = Xstampa::instance();
//     x.bidprg->setText(QStringLiteral("1"));
//     x.sorgenteDoppi = Data1;
//     x.Show(vb::vbModal);
// The window always reads a clone of the opener's cursor, so the opener's current card never moves.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVariant>

#include <map>
#include <utility>
#include <vector>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"
#include "platform/print/printing.h"
#include "platform/print/printing_preview.h"

class Xstampa : public vb::Form, public vb::DefaultInstance<Xstampa>
{
    Q_OBJECT
public:
    Xstampa();

    // ---- controls ----
    QLabel *Label1;            // "Seleziona con Doppio click..."
    QListWidget *List1;        // offered columns: the captions of the column table
    QListWidget *List4;        // chosen columns: captions, in the order chosen
    QListWidget *List2;        // hidden: field names of the chosen columns
    QListWidget *List3;        // hidden: widths (characters, as text) of the chosen columns
    QPushButton *Command2;     // "rimuovi"
    QComboBox *Combo1;         // printers by device name, the PDF entry last; no typing
    vb::ControlArray<QRadioButton> Option1{QStringLiteral("Option1")};  // 0 portrait, 1 landscape
    QPushButton *SSCommand6;   // print
    QPushButton *SSCommand1;   // workbook export
    QFrame *Base;              // frame of the preview
    printing::PreviewSurface *Foglio;  // the sheet: the printable area of one page, character scale
    QScrollBar *HScroll1;      // pan the sheet, hundredths of a character
    QScrollBar *VScroll1;      // pan the sheet, hundredths of a line
    QLabel *bidprg;            // record source flag: "0" the list, other numbers the duplicate search
    QWidget *MSGBOXxxx;
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};  // 0 "ATTENZIONE", 1 printer failure

    // The duplicate search's result, read when bidprg is not 0 (set by the search before showing).
    QPointer<db::DataControl> sorgenteDoppi;

    // Redraws page 1 of the table on the sheet.
    void stampaPre();
    // The text a field's value shows: occupation and country codes become the names of the list's
    // code boxes, every other value its own text; Null is the empty text.
    QString Dai_V(const QVariant &Valore, const QString &campo);
    // Prints every page of the table on the job and ends the document. A printer failure drops the
    // job and tells the user; answers false then. Nothing is printed while no column is chosen.
    bool stampa(printing::PrinterSurface &stampante);

    // Re-layout: applies the printer of the box and the orientation of the options, sizes the frame,
    // the sheet and the scroll bars.
    void Form_Resize();

public slots:
    void List1_DblClick();
    void Command2_Click();
    void Combo1_Click();
    void Option1_MouseUp(int Index);
    void HScroll1_Change();
    void VScroll1_Change();
    void SSCommand6_Click();
    void SSCommand1_Click();

protected:
    void Form_Load() override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Width table and column starts for a printable width of S characters; false when no column
    // is chosen (the sum of the widths is 0).
    bool larghezze(double S);
    // The text shortened from its end until it fits column k, with "." after a shortened text.
    QString testoCella(const printing::Surface &s, QString testo, int k) const;
    void intestazione(printing::Surface &s);
    // The fields of the chosen columns as positions of the recordset the rows are read from (-1 for a
    // field it lacks, which prints empty) and the code box each one's values are named by (-1: none).
    struct Colonna {
        QString campo;
        int posizione = -1;
        int casella = -1;
    };
    std::vector<Colonna> colonne(const db::Recordset &rs) const;
    void riga(printing::Surface &s, double y, const db::Recordset &rs, const std::vector<Colonna> &colonne);
    // Dai_V for a code box known already.
    static QString nomeCodice(const QVariant &Valore, int casella);
    void pieDiPagina(printing::Surface &s, double y, int pagina);
    // The data control of the opener (the duplicates window's or the list's); null without one.
    db::DataControl *sorgente() const;
    // A clone of the opener's cursor on its first card; Nothing without a source.
    db::Recordset copiaSorgente() const;
    printing::Orientation orientamento() const;
    // Widens the captioned controls on the left to their texts, and the window with them.
    void adattaDidascalie();
    void avvisoStampante(const QString &descrizione, bool pdf);

    QWidget *m_vista;          // the frame's inside, which clips the sheet
    std::vector<double> m_w;   // width table
    std::vector<double> m_x;   // column starts
    // Printable area of each printer and orientation shown so far (twips), read once per window.
    std::map<std::pair<QString, int>, QSizeF> m_aree;
};
