#pragma once
// The creation of the Excel data-transfer sheet from the list's current query.
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms/forms.h"

class Gen_excel : public vb::Form, public vb::DefaultInstance<Gen_excel>
{
    Q_OBJECT
public:
    Gen_excel();

protected:
    void Form_Load() override;
};
