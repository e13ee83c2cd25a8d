#pragma once
// The quarterly structure history of the councils (tables `testa` and `liste`).
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms/forms.h"

class TotStru : public vb::Form, public vb::DefaultInstance<TotStru>
{
    Q_OBJECT
public:
    TotStru();

protected:
    void Form_Load() override;
};
