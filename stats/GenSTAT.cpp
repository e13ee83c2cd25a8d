#include "stats/GenSTAT.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

GenSTAT::GenSTAT()
{
    setObjectName(QStringLiteral("GenSTAT"));
    setWindowTitle(QStringLiteral("Statistiche Generali"));
    resize(480, 320);
}

void GenSTAT::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
