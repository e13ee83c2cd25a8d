#pragma once
// The data-transfer sheet: person cards carried out of an archive into a workbook made from the template
// "tempnuve.mod" of the program folder, and such a workbook, filled in with any spreadsheet program,
// turned into a new archive.
//
// The sheet is the workbook's active worksheet. Row 2 names a field of `schedap` in every column from A
// rightwards up to its first empty cell, A2 holding "tipo"; row 1 holds the legends of the coded fields
// (lines ended by a line feed), row 3 the captions, and the cards follow from row 4, one a row, up to the
// first row whose column B is empty. The worksheet after it lists the countries by code.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "platform/db/db.h"

namespace Trasferimento {

inline constexpr int PrimaRiga = 4;  // the first card's row

// The coded fields whose legends come from the list's code boxes, in the order of those boxes
// (`Lista.Combo1(1)` to `Lista.Combo1(5)`).
inline const QStringList CampiCodificati = {QStringLiteral("tipo"), QStringLiteral("livello"),
                                            QStringLiteral("settore"), QStringLiteral("occupazione"),
                                            QStringLiteral("provenienza")};

// The template in the program folder.
QString modello();

// What the header takes from the list window.
struct Intestazione {
    // The list grid's columns in their order: the field each shows and its caption.
    QList<QPair<QString, QString>> colonne;
    // For each field of CampiCodificati, the items of its code box, item 0 ("(tutti)") included.
    QList<QStringList> codici;
};

// The legend of row 1 for a field (any case): "k=item" lines for the coded fields, the two letters of
// `sesso`, the pointer to the country sheet for `paese`; nothing for any other field.
std::optional<QString> legenda(const QString &campo, const Intestazione &testa);

struct Avanzamento {
    std::function<void(int fase)> fase;                  // 1 .. 5
    std::function<void(int scritte, int totale)> schede;  // after every card written
};

// Writes the sheet to `destinazione` from a fresh read of the template: legends and captions in its
// header, then the cards of `schede` from its first one, at most `quante` of them (0: all); a Nothing
// recordset writes the header only. The file appears only once complete (an earlier file of that name
// stays whole when anything fails). Throws VbError naming the cause when the template cannot be read,
// a card cannot be read or the file cannot be written. Answers the number of cards written.
int scriviFoglio(const QString &destinazione, const Intestazione &testa, db::Recordset schede, int quante,
                 const Avanzamento &avanzamento = {});

// A column of the sheet: its number (1 = A) and its heading in row 2 as it stands.
struct Colonna {
    int numero = 0;
    QString intestazione;
    bool operator==(const Colonna &) const = default;
};

// A field named by more than one column: the first one is converted, the others are not.
struct Ripetuto {
    QString campo;
    Colonna usata;
    QList<Colonna> altre;
};

struct Esito {
    bool perNuve = false;     // false: the file is no readable sheet, or its A2 is not "tipo"
    QString motivo;           // why a workbook could not be read at all (empty for a wrong A2)
    int schede = 0;           // cards stored
    int righeRifiutate = 0;   // rows the archive refused as a whole
    int dateRifiutate = 0;    // values a date field refused: left empty
    // Every value a field refused (stored as the step's fallback: Null for a date, the empty text, 0),
    // error cells (#N/A, #DIV/0!, ...) included, counted per field in the order the fields first
    // refused one.
    QList<QPair<QString, int>> rifiutati;
    int celleErrore = 0;      // error cells among the refused values
    // Values stored changed to fit their field (a fraction in a whole-number field is rounded), per field.
    QList<QPair<QString, int>> cambiati;
    // Columns whose heading names no field to fill (the key is the archive's own): not converted.
    QList<Colonna> senzaCampo;
    QList<Ripetuto> ripetuti;
    int righeEscluse = 0;     // rows holding values after the row that ended the cards
    // Columns holding values after the first empty heading of row 2, in their order.
    QList<Colonna> colonneEscluse;
    // Where the file the archive replaced was kept with its journal when that journal could not be
    // settled (Archivi::sostituisci): the user is told.
    QString conservato;

    // True when anything was refused, changed or left out: the user is told.
    bool perdite() const
    {
        return righeRifiutate || !rifiutati.isEmpty() || !cambiati.isEmpty() || !senzaCampo.isEmpty() ||
               !ripetuti.isEmpty() || righeEscluse || !colonneEscluse.isEmpty();
    }
};

// Turns the sheet `foglio` into a new archive `archivio`: a copy of model.mdp whose `schedap` receives
// one card per data row. Every column's value goes into the field its row-2 heading names, blanks
// around it and letter case aside; headings that name no field, the key, and every column after the
// first one naming a field are left out and named in the result. An empty cell stores Null; a value the
// field refuses, and an error cell, store the empty text in a text field, 0 in a number field, and Null
// in a date field (each counted per field); a fraction in a whole-number field is stored rounded and
// counted as changed; rows and columns with values beyond the end the sheet's rules find are counted
// (the columns named) as left out. Nothing is
// written at `archivio` unless the whole archive was made: the archive is built aside and copied over
// it at the end. A sheet that is not one for the program answers perNuve = false; a failure to copy the
// model or to write the archive (a file that cannot be written, a full disk: a failure of the file, not of
// one row) throws VbError and leaves `archivio` as it was. When the file replaced had a journal that could not be settled, it is kept
// aside and `conservato` says where; the caller tells the user. `avanza` hears the row converted and the sheet's last
// row (0 when the file does not tell).
Esito convertiFoglio(const QString &foglio, const QString &archivio,
                     const std::function<void(int riga, int ultima)> &avanza = {});

}  // namespace Trasferimento
