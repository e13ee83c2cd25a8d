#include <QApplication>

#include "installer/Installazione.h"
#include "platform/db/journal.h"
#include "platform/forms/archivewait.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "shell/about.h"

int main(int argc, char **argv)
{
    vb::prepareItalianEnvironment();
    // Every file swap from here on settles an old archive's journal through the database layer.
    db::registerJournalSettling();
    QApplication app(argc, argv);
    vb::keepCNumbers();
    QApplication::setApplicationName(QStringLiteral("NUVE"));
    // The standard dialogs and buttons in Italian, as the program's own texts; without the file they
    // stay in English.
    vb::installQtTranslations();
    vb::useItalianLocale();
    vb::watchMessageBoxes();  // every box as wide as its title, Qt's own ones too
    vb::showArchiveWaits();   // a wait for another copy's lock on the archive is shown and can be stopped
    // An update install that was stopped halfway is finished or put back before anything else runs.
    // The program folder is the one NUVE was started from (a link's own folder).
    Installazione::riprendiEDici(vb::AppPath());
    // The splash comes first; it shows the main window and closes itself.
    about::instance().Show();
    return app.exec();
}
