/*
 * Shows three titled lists of the records an import or merge skipped, stacked in one vertical
 * layout above a right-aligned Esci button that unloads the form. Form_Load centres the form and
 * translates its texts.
 */
#include "shell/Doppi.h"

#include <QVBoxLayout>

#include "common/Globali.h"
#include "common/Lingue.h"

Doppi::Doppi()
{
    setObjectName(QStringLiteral("Doppi"));
    setWindowTitle(QStringLiteral("Elementi non importati..."));
    resize(560, 520);

    auto *layout = new QVBoxLayout(this);
    // The member pointers are taken by reference, so each call sets the form's own label and list.
    auto lista = [&](QLabel *&label, QListWidget *&list, const char *labelName, const char *listName,
                     const QString &heading) {
        label = new QLabel(heading, this);
        label->setObjectName(QLatin1String(labelName));
        list = new QListWidget(this);
        list->setObjectName(QLatin1String(listName));
        // The lines are data: the form's translation leaves them alone.
        vb::setKeepTexts(list);
        layout->addWidget(label);
        // With stretch 1, the lists share any extra height, while the labels and the button keep
        // their natural size.
        layout->addWidget(list, 1);
    };
    lista(Label1, List1, "Label1", "List1", QStringLiteral("Doppioni di Locali:"));
    lista(Label2, List2, "Label2", "List2", QStringLiteral("Doppioni di Pubblicazioni"));
    lista(Label3, List3, "Label3", "List3", QStringLiteral("Doppioni di Materiali"));

    Command1 = new QPushButton(QStringLiteral("Esci"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    layout->addWidget(Command1, 0, Qt::AlignRight);
    connect(Command1, &QPushButton::clicked, this, &Doppi::Command1_Click);
}

void Doppi::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}

void Doppi::Command1_Click() { Unload(); }
