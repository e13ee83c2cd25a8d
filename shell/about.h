#pragma once
// The start-up splash: records the program folder, plays sound.wav while its bar runs, then shows the
// main window and closes. Its texts are fixed (never translated).
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>

#include "platform/forms/forms.h"
#include "platform/runtime/sound.h"

class about : public vb::Form, public vb::DefaultInstance<about>
{
    Q_OBJECT
public:
    about();

    QProgressBar *Vai;
    QTimer *Timer1;          // 50 ms, started when the splash is first shown
    vb::Sound *MMControl1;   // sound.wav from the program folder
    QLabel *Label1;          // date and time of the program file
    QLabel *Label2;          // the bar's value
    QLabel *Label3;          // "3.0"
    QFrame *Shape1;

    // The splash's picture; the about box borrows it.
    QPixmap Picture() const { return m_picture; }

    // Length of the opened sound in milliseconds (0: no sound) and the tick counter.
    qint32 lunghezzaSuono() const { return m_lunghezza; }
    qint32 contatore() const { return m_contatore; }

public slots:
    void Timer1_Timer();

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fine();

    QPixmap m_picture;
    qint32 m_lunghezza = 0;
    qint32 m_contatore = 0;
};
