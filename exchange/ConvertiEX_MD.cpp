#include "exchange/ConvertiEX_MD.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

ConvertiEX_MD::ConvertiEX_MD()
{
    setObjectName(QStringLiteral("ConvertiEX_MD"));
    setWindowTitle(QStringLiteral("Converti Foglio Excel in Mdb per Nuve"));
    resize(480, 320);
}

void ConvertiEX_MD::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
