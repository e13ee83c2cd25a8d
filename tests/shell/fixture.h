#pragma once
// A program folder (with an empty "lingua" folder) and a settings store of their own for every test,
// no sound device, the platform hooks reset, and the program's windows closed at the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/runtime/files.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/sound.h"
#include "common/Globali.h"
#include "shell/Main.h"
#include "shell/about.h"
#include "tests/common/archive_fixture.h"

struct ShellFixture : testutil::ProgramFolderTest {
    const QTemporaryDir &programma = dir;  // the program folder

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
        QDir(dir.path()).mkpath(QStringLiteral("lingua"));
        vb::Sound::setDevice(vb::Sound::Device::None);
    }

    void TearDown() override
    {
        about::unload();
        ProgramFolderTest::TearDown();
        vb::Sound::setDevice(vb::Sound::Device::Automatic);
    }

    QByteArray leggi(const QString &name) const { return testutil::readFile(file(name)); }
    void scrivi(const QString &name, const QByteArray &bytes) const { testutil::writeFile(file(name), bytes); }

    // Closes the main window as the user would; answers whether it went away.
    static bool chiudiMain()
    {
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
