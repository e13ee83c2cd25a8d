/*
 * Builds the premises register over table locali: five detail boxes, city to person responsible,
 * each taking at most 27 characters.
 */
#include "cards/Sch_loc.h"

Sch_loc::Sch_loc()
    : RegistroConPaese(QStringLiteral("Sch_loc"), QStringLiteral("Locali"), QStringLiteral("locali"),
                       QStringLiteral("Vuoi cancellare il Locale Selezionato?"))
{
    dettagli({{"città", "Città:", 27},
              {"Quartiere", "Quartiere:", 27},
              {"indirizzo", "Indirizzo:", 27},
              {"telefono", "Telefono:", 27},
              {"responsabile", "Responsabile:", 27}});
}
