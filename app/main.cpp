#include <QApplication>

#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "shell/about.h"

int main(int argc, char **argv)
{
    vb::prepareItalianEnvironment();
    QApplication app(argc, argv);
    vb::keepCNumbers();
    QApplication::setApplicationName(QStringLiteral("NUVE"));
    // The standard dialogs and buttons in Italian, as the program's own texts; without the file they
    // stay in English.
    vb::installQtTranslations();
    vb::useItalianLocale();
    vb::watchMessageBoxes();  // every box as wide as its title, Qt's own ones too
    // The splash comes first; it shows the main window and closes itself.
    about::instance().Show();
    return app.exec();
}
