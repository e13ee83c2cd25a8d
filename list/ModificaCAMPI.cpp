#include "list/ModificaCAMPI.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

ModificaCAMPI::ModificaCAMPI()
{
    setObjectName(QStringLiteral("ModificaCAMPI"));
    setWindowTitle(QStringLiteral("Modifica Campi"));
    resize(480, 320);
    DataX = new db::DataControl(this);
    DataX->setObjectName(QStringLiteral("DataX"));
    RecordT = new QLabel(this);
    RecordT->setObjectName(QStringLiteral("RecordT"));
    RecordT->setGeometry(20, 20, 300, 24);
    vb::setKeepTexts(RecordT);
}

void ModificaCAMPI::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
