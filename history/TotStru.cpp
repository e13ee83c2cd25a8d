#include "history/TotStru.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

TotStru::TotStru()
{
    setObjectName(QStringLiteral("TotStru"));
    setWindowTitle(QStringLiteral("Processo Strutturale..."));
    resize(480, 320);
}

void TotStru::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
