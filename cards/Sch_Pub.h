#pragma once
// The publications register of the councils (table `pubblicazioni`), window "Pubblicazioni".
#include "cards/Registro.h"

class Sch_Pub : public RegistroConPaese, public vb::DefaultInstance<Sch_Pub>
{
    Q_OBJECT
public:
    Sch_Pub();

protected:
    // The council code keeps the case it is typed in.
    void Combo2_KeyPress(int &KeyAscii) override;
    // The print run (box 5) takes digits and the point only.
    void txtFields_KeyPress(int Index, int &KeyAscii) override;
};
