#pragma once
// The premises register of the councils (table `locali`).
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms/forms.h"

class Sch_loc : public vb::Form, public vb::DefaultInstance<Sch_loc>
{
    Q_OBJECT
public:
    Sch_loc();

protected:
    void Form_Load() override;
};
