#pragma once
// Controls placed on a form by name, as the form designer placed them: a child of `parent` with its
// control name and its geometry in pixels.
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

namespace vb {

template <class W>
W *placeControl(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *w = new W(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(geometry);
    return w;
}

inline QLabel *placeLabel(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    QLabel *l = placeControl<QLabel>(parent, name, geometry);
    l->setText(caption);
    return l;
}

inline QPushButton *placeButton(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    QPushButton *b = placeControl<QPushButton>(parent, name, geometry);
    b->setText(caption);
    return b;
}

}  // namespace vb
