#pragma once
// One line of the word the card and the registers give when a field the user changed was changed in the
// archive too since the window read it: the field by its caption, the value stored now and the user's,
// each as the window shows it ("Fax: registrato "055", tuo "066"").
#include <QString>

#include "common/Lingue.h"

inline QString rigaCampoCambiato(const QString &didascalia, const QString &registrato, const QString &tuo)
{
    return didascalia + QStringLiteral(": ") + Lingue::tradotto(QStringLiteral("registrato")) + QStringLiteral(" \"")
           + registrato + QStringLiteral("\", ") + Lingue::tradotto(QStringLiteral("tuo")) + QStringLiteral(" \"")
           + tuo + QStringLiteral("\"");
}
