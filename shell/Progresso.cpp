/*
 * Lays out the fixed 360 by 90 progress window, with a text-less 0-to-100 bar over a label, and
 * centres the window when it loads.
 */
#include "shell/Progresso.h"

Progresso::Progresso()
{
    setObjectName(QStringLiteral("Progresso"));
    setWindowTitle(QStringLiteral("Progress..."));
    setFixedSize(360, 90);

    Vai = new QProgressBar(this);
    Vai->setObjectName(QStringLiteral("Vai"));
    Vai->setRange(0, 100);
    Vai->setValue(0);
    Vai->setTextVisible(false);
    // The width of 360 minus 24 gives a 336-pixel bar with a 12-pixel margin on each side; the
    // label below uses the same span.
    Vai->setGeometry(12, 14, width() - 24, 22);

    Label1 = new QLabel(QStringLiteral("Convert"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(12, 48, width() - 24, 24);
}

void Progresso::Form_Load() { vb::centreOnScreen(this); }
