#pragma once
// The mass change of one field over many cards. The list prepares its data control `DataX` (the cards
// to change) and the count label `RecordT` before showing it; the change itself comes with its own tool.
#include <QLabel>

#include "platform/db/datacontrol.h"
#include "platform/forms.h"

class ModificaCAMPI : public vb::Form, public vb::DefaultInstance<ModificaCAMPI>
{
    Q_OBJECT
public:
    ModificaCAMPI();

    db::DataControl *DataX;  // the cards to change
    QLabel *RecordT;         // "N. 12 Record"

protected:
    void Form_Load() override;
};
