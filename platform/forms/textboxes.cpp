#include "platform/forms/textboxes.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVariant>

#include <vector>

namespace vb {

namespace {

const char *const kFitted = "nuveTextBox";

// The places of a mask that take typing (as against its separators), and its blank character.
struct Mask {
    std::vector<bool> input;
    QChar blank = u' ';
};

Mask parseMask(const QString &inputMask)
{
    Mask m;
    QString mask = inputMask;
    const qsizetype semicolon = mask.lastIndexOf(u';');
    if (semicolon >= 0) {
        if (semicolon + 1 < mask.size())
            m.blank = mask.at(semicolon + 1);
        mask.truncate(semicolon);
    }
    static const QString kInput = QStringLiteral("AaNnXx90Dd#HhBb");
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask.at(i);
        if (c == u'\\' && i + 1 < mask.size()) {
            m.input.push_back(false);  // an escaped character is a separator
            ++i;
        } else if (c == u'<' || c == u'>' || c == u'!' || c == u'[' || c == u']' || c == u'{' || c == u'}') {
            continue;  // case switches and reserved signs take no place
        } else {
            m.input.push_back(kInput.contains(c));
        }
    }
    return m;
}

class TextBoxWatch : public QObject
{
public:
    explicit TextBoxWatch(QLineEdit *box) : QObject(box), m_box(box)
    {
        box->installEventFilter(this);
        // Text the program puts in (not typed or pasted, which Qt tells first) shows from its start, unless
        // the user is in the box.
        QObject::connect(box, &QLineEdit::textEdited, this, [this] { m_edited = true; });
        QObject::connect(box, &QLineEdit::textChanged, this, [this, box] {
            const bool edited = m_edited;
            m_edited = false;
            if (!edited && !box->hasFocus())
                box->setCursorPosition(0);
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // After the press placed the cursor, before anything is typed: a plain click (no text dragged
        // over) in a masked box.
        if (watched == m_box && event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && !m_box->inputMask().isEmpty()
            && !m_box->hasSelectedText()) {
            const int at = maskTypingPosition(m_box, m_box->cursorPosition());
            if (at != m_box->cursorPosition())
                m_box->setCursorPosition(at);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit *m_box;
    bool m_edited = false;  // the change under way is the user's
};

}  // namespace

int maskTypingPosition(const QLineEdit *box, int clicked)
{
    if (box->inputMask().isEmpty())
        return clicked;
    const Mask m = parseMask(box->inputMask());
    const QString shown = box->displayText();
    const int n = int(std::min<qsizetype>(shown.size(), qsizetype(m.input.size())));
    int firstEmpty = -1;
    int typedEnd = 0;  // just past the last place that holds a typed character
    for (int i = 0; i < n; ++i) {
        if (!m.input[size_t(i)])
            continue;
        if (shown.at(i) == m.blank) {
            if (firstEmpty < 0)
                firstEmpty = i;
        } else {
            typedEnd = i + 1;
        }
    }
    if (clicked <= typedEnd || firstEmpty < 0)
        return clicked;
    return firstEmpty;
}

void fitTextBox(QLineEdit *box)
{
    if (!box || box->property(kFitted).toBool())
        return;
    box->setProperty(kFitted, true);
    new TextBoxWatch(box);
}

void fitTextBoxes(QWidget *form)
{
    if (!form)
        return;
    for (QLineEdit *box : form->findChildren<QLineEdit *>())
        fitTextBox(box);
}

}  // namespace vb
