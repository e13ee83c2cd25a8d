#include "exchange/Gen_excel.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

Gen_excel::Gen_excel()
{
    setObjectName(QStringLiteral("Gen_excel"));
    setWindowTitle(QStringLiteral("Foglio Excel per trasferimento dati"));
    resize(480, 320);
}

void Gen_excel::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
