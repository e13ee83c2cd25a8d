#include "update/LiveUpdateX.h"

#include "shell/Globali.h"
#include "shell/Lingue.h"

LiveUpdateX::LiveUpdateX()
{
    setObjectName(QStringLiteral("LiveUpdateX"));
    setWindowTitle(QStringLiteral("Cerca aggiornamenti...."));
    resize(480, 320);
}

void LiveUpdateX::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}
