#pragma once
// The print window of the list.
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms.h"

class Xstampa : public vb::Form, public vb::DefaultInstance<Xstampa>
{
    Q_OBJECT
public:
    Xstampa();

protected:
    void Form_Load() override;
};
