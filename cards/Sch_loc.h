#pragma once
// The premises register of the councils (table `locali`), window "Locali". Loaded hidden, it also gives
// the statistics the country names: item k - 1 of `Combo1(1)` is the name of country code k.
#include "cards/Registro.h"

class Sch_loc : public RegistroConPaese, public vb::DefaultInstance<Sch_loc>
{
    Q_OBJECT
public:
    Sch_loc();
};
