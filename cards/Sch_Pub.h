#pragma once
// The publications register of the councils (table `pubblicazioni`).
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms/forms.h"

class Sch_Pub : public vb::Form, public vb::DefaultInstance<Sch_Pub>
{
    Q_OBJECT
public:
    Sch_Pub();

protected:
    void Form_Load() override;
};
