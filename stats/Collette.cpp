#include "stats/Collette.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

Collette::Collette()
{
    setObjectName(QStringLiteral("Collette"));
    setWindowTitle(QStringLiteral("Collette"));
    resize(480, 320);
}

void Collette::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
