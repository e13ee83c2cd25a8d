#include "cards/Sch_Pub.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

Sch_Pub::Sch_Pub()
{
    setObjectName(QStringLiteral("Sch_Pub"));
    setWindowTitle(QStringLiteral("Pubblicazioni"));
    resize(480, 320);
}

void Sch_Pub::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
