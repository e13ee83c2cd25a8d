#include "list/Xstampa.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

Xstampa::Xstampa()
{
    setObjectName(QStringLiteral("Xstampa"));
    setWindowTitle(QStringLiteral("Stampa la Selezione...."));
    resize(480, 320);
}

void Xstampa::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
