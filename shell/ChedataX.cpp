/*
 * Asks for the counting date in a masked "99/99/9999" box whose whole text is selected each time
 * it gets the focus. Conferma stores a date that parses into Globali::DataConteggio and unloads
 * the form. A text that does not parse puts the stored date back into the box and leaves the form
 * open.
 */
#include "shell/ChedataX.h"

#include <QEvent>
#include <QTimer>

#include "platform/runtime/dates.h"
#include "common/Globali.h"
#include "common/Lingue.h"

ChedataX::ChedataX()
{
    setObjectName(QStringLiteral("ChedataX"));
    setWindowTitle(QStringLiteral("Data di conteggio..."));
    setFixedSize(260, 110);

    sidtEdit1 = new QLineEdit(this);
    sidtEdit1->setObjectName(QStringLiteral("sidtEdit1"));
    sidtEdit1->setInputMask(QStringLiteral("99/99/9999"));
    sidtEdit1->setGeometry(20, 20, 120, 26);
    sidtEdit1->installEventFilter(this);

    Command1 = new QPushButton(QStringLiteral("Conferma"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(150, 62, 90, 30);
    Command1->setDefault(true);
    connect(Command1, &QPushButton::clicked, this, &ChedataX::Command1_Click);
}

void ChedataX::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}

// Ten characters cover the whole mask, slashes included.
void ChedataX::selezionaData() { sidtEdit1->setSelection(0, 10); }

void ChedataX::Form_Activate()
{
    sidtEdit1->setFocus();
    selezionaData();
}

bool ChedataX::eventFilter(QObject *watched, QEvent *event)
{
    // A click that gives the box the focus would place the cursor after the selection: select afterwards.
    if (watched == sidtEdit1 && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, sidtEdit1, [this] { selezionaData(); });
    return vb::Form::eventFilter(watched, event);
}

void ChedataX::Command1_Click()
{
    QDate data;
    // When the text fails to parse, nothing is stored: the box shows the current DataConteggio
    // again.
    if (!vb::ParseDMY(sidtEdit1->text(), data)) {
        sidtEdit1->setText(vb::FormatDMY(Globali::DataConteggio));
        return;
    }
    Globali::DataConteggio = data;
    Unload();
}
