#include "shell/Lingua.h"

#include <QCoreApplication>
#include <QDir>

#include "platform/runtime/files.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"

namespace {

// A message text in the language in use; the Italian text when the lookup fails.
QString testo(const QString &italiano) { return Lingue::tradotto(italiano); }

QString normale(const QString &percorso) { return QDir::cleanPath(QDir::fromNativeSeparators(percorso)); }

}  // namespace

Lingua::Lingua()
{
    setObjectName(QStringLiteral("Lingua"));
    setCaption(QStringLiteral("Lingua"));
    setFixedSize(260, 300);

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(10, 10, 240, 235);
    Command1 = new QPushButton(QStringLiteral("Conferma"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(10, 255, 240, 35);
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    // The file list only feeds List1: it sits beyond the window's right edge.
    File1 = new QListWidget(this);
    File1->setObjectName(QStringLiteral("File1"));
    File1->setGeometry(400, 10, 120, 100);
    vb::setKeepTexts(File1);
}

void Lingua::Form_Load()
{
    vb::centreOnScreen(this);
    File1->clear();
    File1->addItems(vb::DirFiles(vb::AppFile(QStringLiteral("lingua")), QStringLiteral("*.mdb")));
    for (int i = 0; i < File1->count(); ++i) {
        const QString nome = File1->item(i)->text();
        if (vb::UCase(nome).contains(QStringLiteral("COLLE")))
            continue;
        // The item keeps the file's own name: "Deutsch.MDB" is not "Deutsch.mdb" on this file system.
        auto *voce = new QListWidgetItem(nome.left(nome.size() - 4), List1);
        voce->setData(Qt::UserRole, nome);
    }
}

void Lingua::Command1_Click()
{
    const QList<QListWidgetItem *> scelta = List1->selectedItems();
    const QString nome = scelta.isEmpty() ? QString() : scelta.first()->text();
    if (nome.isEmpty()) {
        Unload();
        return;
    }
    QString file = scelta.first()->data(Qt::UserRole).toString();
    if (file.isEmpty())
        file = nome + QStringLiteral(".mdb");
    const QString percorso = vb::AppFile(QStringLiteral("lingua/") + file);
    if (normale(percorso) == normale(Globali::FileLingua)) {
        Unload();
        return;
    }

    // The restart must not drop the card's unsaved edits: the change waits until they are saved or undone.
    if (Globali::SchedaModificata) {
        vb::MsgBox(testo(QStringLiteral("Salvare o annullare le modifiche della scheda prima di cambiare lingua!")),
                   vb::vbOKOnly | vb::vbExclamation, testo(QStringLiteral("ATTENZIONE")));
        Unload();
        return;
    }
    // The main window's closing saves, with the new language in ligg.cfg.
    if (Lingue::salvataggi_chiusura) {
        bool fatto = false;
        try {
            fatto = Lingue::salvataggi_chiusura(percorso);
        } catch (const std::exception &e) {
            vb::ShowError(e);
            Unload();
            return;
        }
        if (!fatto) {
            vb::MsgBox(testo(QStringLiteral("Salvare o annullare le modifiche della scheda prima di cambiare lingua!")),
                       vb::vbOKOnly | vb::vbExclamation, testo(QStringLiteral("ATTENZIONE")));
            Unload();
            return;
        }
    }

    vb::MsgBox(QStringLiteral("Restart"), vb::vbOKOnly);
    tryStep([&] { vb::WriteAnsiOrUtf8Lines(vb::AppFile(QStringLiteral("ligg.cfg")), {percorso}); });
    tryStep([&] { vb::StartProgram(vb::ProgramFile()); });
    vb::EndProgram();
    // Only reached when the end is recorded rather than made (tests).
    Unload();
}
