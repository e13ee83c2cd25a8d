#include <gtest/gtest.h>
#include "shell/Main.h"

TEST(MainWindowSmoke, ShowsItsCaption)
{
    EXPECT_EQ(Main::instance().windowTitle(), QStringLiteral("NUVE Programma di Gestione Schede (ver 3.0.8)"));
}
