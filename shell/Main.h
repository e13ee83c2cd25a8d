#pragma once
#include <QMainWindow>

// The program's main window.
class Main : public QMainWindow
{
    Q_OBJECT
public:
    explicit Main(QWidget *parent = nullptr);
    static Main &instance();
};
