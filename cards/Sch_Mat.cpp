#include "cards/Sch_Mat.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

Sch_Mat::Sch_Mat()
{
    setObjectName(QStringLiteral("Sch_Mat"));
    setWindowTitle(QStringLiteral("Materiali"));
    resize(480, 320);
}

void Sch_Mat::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
