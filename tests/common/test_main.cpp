/*
 * Runs every test under one QApplication, offscreen unless QT_QPA_PLATFORM is already set, after
 * registering the journal settling.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/db/journal.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    db::registerJournalSettling();  // as the programs do at their start
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
