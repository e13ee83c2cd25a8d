#pragma once
// The materials register of the councils (table `materiali`).
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms/forms.h"

class Sch_Mat : public vb::Form, public vb::DefaultInstance<Sch_Mat>
{
    Q_OBJECT
public:
    Sch_Mat();

protected:
    void Form_Load() override;
};
