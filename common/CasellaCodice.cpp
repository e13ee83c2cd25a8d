/*
 * Checks a code box once the focus has left it for good. The private constructor, reached by both
 * public ones, installs the object as the box's event filter. A leaving-focus event only schedules
 * the check. LostFocus then flashes the error, puts the typed text back or empties the box, and
 * returns the focus to it.
 */
#include "common/CasellaCodice.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>

#include "platform/forms/forms_util.h"
#include "platform/forms/keys.h"
#include "common/Globali.h"

CasellaCodice::CasellaCodice(QComboBox *box, Dopo dopo) : CasellaCodice(box, box->lineEdit(), dopo) {}

CasellaCodice::CasellaCodice(QLineEdit *box, Dopo dopo) : CasellaCodice(box, box, dopo) {}

CasellaCodice::CasellaCodice(QWidget *box, QLineEdit *testo, Dopo dopo)
    : QObject(box), m_box(box), m_testo(testo), m_dopo(dopo)
{
    Q_ASSERT(testo);  // a combo box must be editable
    box->installEventFilter(this);
}

bool CasellaCodice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_box && vb::isLeavingFocus(event)) {
        // The zero timer lets the new focus land first; with this as its context, it never runs
        // once the object is gone.
        QTimer::singleShot(0, this, [this] {
            if (m_box && m_box->isVisible() && !m_box->isAncestorOf(QApplication::focusWidget())
                && QApplication::focusWidget() != m_box)
                LostFocus();
        });
    }
    return QObject::eventFilter(watched, event);
}

bool CasellaCodice::LostFocus()
{
    if (!m_box || !m_testo)
        return true;
    const QString codice = m_testo->text();
    if (codice.isEmpty() || Globali::codice_valido(codice))
        return true;
    // The focus stays in the box.
    vb::setForeColor(m_box, QColor(255, 0, 0));
    m_testo->setText(QStringLiteral("ERRORE!!!"));
    vb::ShowForAMoment(m_box, 400);
    // If the box or its editor is gone after the pause, the refusal still answers false without
    // touching them.
    if (!m_box || !m_testo)
        return false;
    vb::setForeColor(m_box, QColor(0, 0, 0));
    m_testo->setText(m_dopo == Dopo::Svuota ? QString() : codice);
    m_box->setFocus();
    return false;
}
