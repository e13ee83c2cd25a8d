#pragma once
// The general statistics per council, country and city.
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms/forms.h"

class GenSTAT : public vb::Form, public vb::DefaultInstance<GenSTAT>
{
    Q_OBJECT
public:
    GenSTAT();

protected:
    void Form_Load() override;
};
