/*
 * Builds the publications register over table pubblicazioni, with five detail boxes and their
 * captions and lengths, and sets its key rules: Enter in the council box writes the row, and box 5
 * takes numbers only.
 */
#include "cards/Sch_Pub.h"

Sch_Pub::Sch_Pub()
    : RegistroConPaese(QStringLiteral("Sch_Pub"), QStringLiteral("Pubblicazioni"), QStringLiteral("pubblicazioni"),
                       QStringLiteral("Vuoi cancellare La registrazione Selezionato?"))
{
    dettagli({{"città", "Città:", 50},
              {"Quartiere", "Quartiere:", 50},
              {"Nome", "Nome Pubb.:", 50},
              {"Tiratura", "Tiratura:", 8},
              {"responsabile", "Responsabile:", 50}});
}

void Sch_Pub::Combo2_KeyPress(int &KeyAscii)
{
    if (KeyAscii == 13)
        salvaEAvanza();
}

void Sch_Pub::txtFields_KeyPress(int Index, int &KeyAscii)
{
    Registro::txtFields_KeyPress(Index, KeyAscii);
    // The base handler sees every key first; only box 5's keys other than Enter are narrowed
    // further.
    if (Index != 5 || KeyAscii == 13)
        return;
    const QChar c(KeyAscii);
    if (!(c >= u'0' && c <= u'9') && KeyAscii != 46 && KeyAscii != 8 && KeyAscii != 127)
        KeyAscii = 0;
}
