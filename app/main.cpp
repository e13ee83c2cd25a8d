#include <QApplication>
#include "shell/Main.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NUVE"));
    Main::instance().show();
    return app.exec();
}
