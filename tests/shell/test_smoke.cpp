#include <gtest/gtest.h>
#include "shell/Main.h"

TEST(MainWindowSmoke, ShowsItsCaption)
{
    EXPECT_EQ(Main::instance().windowTitle(), QStringLiteral("NUVE Programma di Gestione Schede (ver 3.0.8)"));
    Main::unload();  // the tests after it start without a main window
}
