#include <QApplication>

#include "shell/about.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NUVE"));
    // The splash comes first; it shows the main window and closes itself.
    about::instance().Show();
    return app.exec();
}
