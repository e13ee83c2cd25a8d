#pragma once
// The about box of the "?" menu: the splash's picture, a small picture jumping about, and the program's
// lines shown one after the other. Not translated.
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>

#include "platform/forms/forms.h"

class About1 : public vb::Form, public vb::DefaultInstance<About1>
{
    Q_OBJECT
public:
    About1();

    QListWidget *List1;   // hidden: the lines to show
    QTimer *Timer1;       // 500 ms: moves NUVEp
    QTimer *Timer2;       // the next line: 1 s, then every 4 s
    QLabel *NUVEp;
    QLabel *Label1;
    QPushButton *Command1;  // ">>>"

    // The line drawn on the form now (empty before the first one).
    QString rigaMostrata() const { return m_riga; }

public slots:
    void Timer1_Timer();
    void Timer2_Timer();
    void Command1_Click();

protected:
    void Form_Load() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_sfondo;
    QString m_riga;
    QRandomGenerator m_caso;
};
