#pragma once
// The update window: checks the update page, or installs from the ZIP file FileAgg when AggDaFile
// is True.
// For now the window shows its caption; its work comes with its own tools.
#include "platform/forms/forms.h"

class LiveUpdateX : public vb::Form, public vb::DefaultInstance<LiveUpdateX>
{
    Q_OBJECT
public:
    LiveUpdateX();

protected:
    void Form_Load() override;
};
