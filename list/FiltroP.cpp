#include "list/FiltroP.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

FiltroP::FiltroP()
{
    setObjectName(QStringLiteral("FiltroP"));
    setWindowTitle(QStringLiteral("Filtro Personalizzato"));
    resize(480, 320);
}

void FiltroP::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
