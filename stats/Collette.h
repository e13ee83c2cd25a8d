#pragma once
// The collections per country: a council's structure members counted per country and the amounts
// typed per country. Shown modeless from the main menu.
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms/forms.h"

class Collette : public vb::Form, public vb::DefaultInstance<Collette>
{
    Q_OBJECT
public:
    Collette();

protected:
    void Form_Load() override;
};
