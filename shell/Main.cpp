#include "shell/Main.h"

Main::Main(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("NUVE Programma di Gestione Schede (ver 3.0.8)"));
    resize(1000, 700);
}

Main &Main::instance()
{
    static Main *m = new Main;
    return *m;
}
