#pragma once
// The council-code box of the card, the registers and the structure history: a box (an editable combo
// or a plain text box) that, when the user leaves it holding a malformed code (`codice_valido` false),
// flashes a red "ERRORE!!!" in it, takes the focus back and then either empties it (the card) or shows
// the code again as typed (the registers, the structure history). An empty box is never checked.
//
// The check runs once the focus has settled (a click elsewhere first lands its own focus), and only when
// the focus has left the box for good: a drop-down or menu that opens, or another program, is no leaving.
// A window that stores the code without the box being left (a button's access key pressed in it) runs
// the same check first, LostFocus(), and stores nothing when it refuses the code.
#include <QObject>
#include <QPointer>

class QComboBox;
class QLineEdit;
class QWidget;

class CasellaCodice : public QObject
{
    Q_OBJECT
public:
    // What a malformed code leaves in the box after the flash.
    enum class Dopo { Svuota, Rimetti };

    // Watches the box; the object is a child of the box.
    CasellaCodice(QComboBox *box, Dopo dopo);
    CasellaCodice(QLineEdit *box, Dopo dopo);

    // The box's LostFocus: checks what it holds now. False when it refused a malformed code (flashed).
    bool LostFocus();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CasellaCodice(QWidget *box, QLineEdit *testo, Dopo dopo);

    QPointer<QWidget> m_box;     // takes the focus and the colour
    QPointer<QLineEdit> m_testo; // holds the text
    Dopo m_dopo;
};
