#pragma once
// The custom filter: writes FiltroPers and DescrFiltroPers.
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms.h"

class FiltroP : public vb::Form, public vb::DefaultInstance<FiltroP>
{
    Q_OBJECT
public:
    FiltroP();

protected:
    void Form_Load() override;
};
