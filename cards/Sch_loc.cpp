#include "cards/Sch_loc.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

Sch_loc::Sch_loc()
{
    setObjectName(QStringLiteral("Sch_loc"));
    setWindowTitle(QStringLiteral("Locali"));
    resize(480, 320);
}

void Sch_loc::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
