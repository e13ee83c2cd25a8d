#pragma once
// A user at the program while a statement waits for the archive: the program interactive, with the real
// waiting window, and the database layer's pauses taking no time, so that a wait of seconds is counted
// without being slept. All put back at the end.
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include "platform/db/db.h"
#include "platform/forms/archivewait.h"
#include "platform/runtime/interactive.h"

namespace testutil {

struct UtenteInAttesa {
    UtenteInAttesa()
    {
        vb::setInteractive(true);
        vb::showArchiveWaits();
        db::setBusyPause([](int) {});
    }
    ~UtenteInAttesa()
    {
        db::setLockWaitWindow({});
        db::setBusyPause({});
        db::setBusyWait({});
        vb::resetInteractive();
    }
    UtenteInAttesa(const UtenteInAttesa &) = delete;
    UtenteInAttesa &operator=(const UtenteInAttesa &) = delete;
};

// A user at the program who stops every wait as soon as its window shows ("Smetti di attendere"). It
// counts the windows it saw; the layer's pauses take no time, so that a wait refused after its bound is
// refused at once.
class UtenteCheSmette : public UtenteInAttesa
{
public:
    UtenteCheSmette()
    {
        db::setBusyWait([this](int) {
            if (QDialog *finestra = vb::archiveWaitWindow(); finestra && finestra->isVisible()) {
                ++m_finestre;
                QTest::mouseClick(finestra->findChild<QPushButton *>(QStringLiteral("SmettiDiAttendere")), Qt::LeftButton);
            }
            return true;
        });
    }

    // The waiting windows shown so far; azzera() starts the count again.
    int finestre() const { return m_finestre; }
    void azzera() { m_finestre = 0; }

private:
    int m_finestre = 0;
};

}  // namespace testutil
