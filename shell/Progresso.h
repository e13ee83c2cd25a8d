#pragma once
// The progress window of the text dump's export and import; its caller steps `Vai` and `Label1`.
// Not translated.
#include <QLabel>
#include <QProgressBar>

#include "platform/forms/forms.h"
#include "platform/forms/forms_util.h"

class Progresso : public vb::Form, public vb::DefaultInstance<Progresso>
{
    Q_OBJECT
public:
    Progresso();

    QProgressBar *Vai;  // 0 to 100
    QLabel *Label1;     // the step counter; "Convert" before the first step
    vb::Cadence cadenza;  // paces the repaints of the steps

protected:
    void Form_Load() override;
};
