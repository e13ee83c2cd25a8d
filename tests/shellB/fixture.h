/*
 * Gives every shell test its own program folder, with a lingua subfolder, and its own settings
 * file. Before and after each test it resets the scripted message box, launch, modal and file
 * dialog hooks, the sound device and two Globali values. At the end it unloads the splash and the
 * main window. Helpers read and write files in the program folder and send pending deferred
 * deletions. Others close the main window as from its control menu and count the End records in
 * the launch log.
 */
#pragma once
// A program folder and a settings store of their own for every test, the platform hooks reset, and the
// program's windows closed at the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/files.h"
#include "platform/forms_launch.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/sound.h"
#include "shell/Globali.h"
#include "shell/Main.h"
#include "shell/about.h"

struct ShellFixture : ::testing::Test {
    QTemporaryDir programma;
    QTemporaryDir profilo;

    void SetUp() override
    {
        // Both folders must exist before any path inside them is handed to the platform hooks
        // below.
        ASSERT_TRUE(programma.isValid() && profilo.isValid());
        QDir(programma.path()).mkpath(QStringLiteral("lingua"));
        vb::setAppPathForTests(programma.path());
        vb::setSettingsFile(profilo.filePath(QStringLiteral("settings.ini")));
        vb::MsgBoxScript::reset();
        vb::LaunchScript::reset();
        vb::ModalScript::reset();
        vb::FileDialogScript::reset();
        // No device by default, so a test plays sound only when it picks a device itself; TearDown
        // puts Automatic back.
        vb::Sound::setDevice(vb::Sound::Device::None);
        Globali::SchedaModificata = false;
        Globali::FileLingua.clear();
    }

    void TearDown() override
    {
        Globali::SchedaModificata = false;
        // The splash goes before the main window, and the flush then deletes both for real before
        // the next test's SetUp.
        about::unload();
        Main::unload();
        flush();
        vb::Sound::setDevice(vb::Sound::Device::Automatic);
        vb::setAppPathForTests(QString());
        vb::setSettingsFile(QString());
        vb::MsgBoxScript::reset();
        vb::LaunchScript::reset();
        vb::ModalScript::reset();
        vb::FileDialogScript::reset();
    }

    // Only DeferredDelete events are sent, so any other posted event stays queued for the test to
    // handle.
    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QString file(const QString &name) const { return programma.filePath(name); }

    QByteArray leggi(const QString &name) const
    {
        QFile f(file(name));
        // A missing or unreadable file gives an empty array instead of failing the test.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void scrivi(const QString &name, const QByteArray &bytes) const
    {
        QFile f(file(name));
        // A failed ASSERT here returns only from this helper, so the calling test goes on running
        // after it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Closes the main window as the user would; answers whether it went away.
    static bool chiudiMain()
    {
        // vbFormControlMenu is the unload mode of a close from the window's menu; the result is
        // false when the main window refuses to go.
        const bool chiuso = Main::unload(vb::vbFormControlMenu);
        flush();
        return chiuso;
    }

    static int fini()
    {
        int n = 0;
        for (const vb::LaunchRecord &r : vb::LaunchScript::log())
            n += r.kind == vb::LaunchRecord::End;
        return n;
    }
};
