#pragma once
// The conversion of a data-transfer sheet into a new archive (a copy of model.mdp).
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms/forms.h"

class ConvertiEX_MD : public vb::Form, public vb::DefaultInstance<ConvertiEX_MD>
{
    Q_OBJECT
public:
    ConvertiEX_MD();

protected:
    void Form_Load() override;
};
