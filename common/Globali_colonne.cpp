/*
 * Fills the shared column table Colonne with the list's nineteen columns, rows 1 to 19: the
 * caption, the schedap field the column shows, and its print width kept as text. Captions marked
 * so in the row table go through the language database; row 0 of Colonne is never written.
 */
#include "common/Globali.h"
#include "common/Lingue.h"

namespace Globali {

void carica_colonne()
{
    struct Riga { const char *caption; bool tradotta; const char *campo; const char *larghezza; };
    static const Riga righe[] = {
        {"Tipo", false, "tipo", "1"},
        {"Cognome:", true, "Cognome", "10"},
        {"Nome:", true, "Nome", "10"},
        {"Telefono:", true, "tel", "10"},
        {"Indirizzo:", true, "Indirizzo", "20"},
        {"n°", false, "ncivic", "2"},
        {"Appart.", false, "Appartamento", "5"},
        {"Cap:", true, "Cap", "5"},
        {"Citta:", true, "Citta", "10"},
        {"Citta Att.:", true, "cittaA", "10"},
        {"Quartiere:", true, "Quartiere", "10"},
        {"Consiglio:", true, "Consiglio", "10"},
        {"Is:", true, "istanze", "2"},
        {"Anno:", true, "ANNOn", "5"},
        {"Orientatore:", true, "Orientatore", "10"},
        {"Sesso:", true, "Sesso", "2"},
        {"Occupazione", true, "OccupazioneE", "10"},
        {"Paese", true, "Paese", "6"},
        {"E-Mail", true, "email", "6"},
    };
    int i = 0;
    for (const Riga &r : righe) {
        ++i;
        const QString caption = QString::fromUtf8(r.caption);
        // Rows marked false, such as "Tipo" and "n°", keep their caption as written. traduci_testo
        // may throw; rows before it stay filled and the counts stay unchanged.
        Colonne[i][1] = r.tradotta ? Lingue::traduci_testo(caption) : caption;
        Colonne[i][2] = QString::fromUtf8(r.campo);
        Colonne[i][3] = QString::fromUtf8(r.larghezza);
    }
    // Both counts must equal the number of rows in the table above.
    NumColonne = 19;
    NumColonneStampa = 19;
}

} // namespace Globali
