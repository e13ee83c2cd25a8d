#include "platform/forms/archivewait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/db/db.h"
#include "platform/forms/msgbox.h"

namespace vb {

namespace {

QPointer<QDialog> g_window;
bool g_stopped = false;

QDialog *create(const QString &archive)
{
    // Above every window of the program, the card kept on top included: a wait nobody sees cannot be
    // stopped.
    auto *w = new QDialog(QApplication::activeWindow(),
                          Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    w->setObjectName(QStringLiteral("AttesaArchivio"));
    w->setWindowTitle(programTitle());
    w->setWindowModality(Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(w);
    auto *text = new QLabel(QStringLiteral("L'archivio è in uso da un'altra copia del programma o da un altro processo, "
                                           "che lo sta leggendo o vi sta scrivendo:\n%1\n\nSi attende che si liberi, "
                                           "poi si prosegue da sé. Smettendo di attendere, l'operazione non è fatta, "
                                           "nulla è registrato e ciò che è stato scritto nelle finestre vi resta.")
                                .arg(archive),
                            w);
    text->setWordWrap(true);
    text->setMinimumWidth(380);
    layout->addWidget(text);
    auto *stop = new QPushButton(QStringLiteral("Smetti di attendere"), w);
    stop->setObjectName(QStringLiteral("SmettiDiAttendere"));
    stop->setDefault(true);
    layout->addWidget(stop, 0, Qt::AlignHCenter);
    // The button, Esc and the close box all end the wait.
    QObject::connect(stop, &QPushButton::clicked, w, [] { g_stopped = true; });
    QObject::connect(w, &QDialog::rejected, w, [] { g_stopped = true; });
    return w;
}

void over()
{
    if (QDialog *w = g_window) {
        g_window = nullptr;
        w->hide();
        delete w;
    }
}

bool waiting(const QString &archive)
{
    if (!g_window) {
        g_stopped = false;
        g_window = create(archive);
        g_window->show();
        g_window->raise();
        g_window->activateWindow();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!g_window || !g_window->isVisible())
        g_stopped = true;  // closed by any other way
    return !g_stopped;
}

}  // namespace

void showArchiveWaits()
{
    db::setLockWaitWindow({&waiting, &over});
}

QDialog *archiveWaitWindow() { return g_window; }

}  // namespace vb
