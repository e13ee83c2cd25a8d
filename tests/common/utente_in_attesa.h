#pragma once
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include "platform/db/db.h"
#include "platform/forms/archivewait.h"
#include "platform/runtime/interactive.h"

namespace testutil {

// A user at the program, with the archive's waiting window, who stops every wait as soon as its window
// shows ("Smetti di attendere"). It counts the windows it saw; the layer's pauses take no time, so that
// a wait refused after its bound is refused at once. Everything is put back when it goes.
class UtenteCheSmette
{
public:
    UtenteCheSmette()
    {
        vb::setInteractive(true);
        vb::showArchiveWaits();
        db::setBusyPause([](int) {});
        db::setBusyWait([this](int) {
            if (QDialog *finestra = vb::archiveWaitWindow(); finestra && finestra->isVisible()) {
                ++m_finestre;
                QTest::mouseClick(finestra->findChild<QPushButton *>(QStringLiteral("SmettiDiAttendere")), Qt::LeftButton);
            }
            return true;
        });
    }
    ~UtenteCheSmette()
    {
        db::setLockWaitWindow({});
        db::setBusyPause({});
        db::setBusyWait({});
        vb::resetInteractive();
    }
    UtenteCheSmette(const UtenteCheSmette &) = delete;
    UtenteCheSmette &operator=(const UtenteCheSmette &) = delete;

    // The waiting windows shown so far; azzera() starts the count again.
    int finestre() const { return m_finestre; }
    void azzera() { m_finestre = 0; }

private:
    int m_finestre = 0;
};

}  // namespace testutil
