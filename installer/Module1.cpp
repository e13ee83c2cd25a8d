/*
 * Starts the installer: the Italian environment and Qt application are set up before the main
 * window is shown, and the event loop runs only while that window is still loaded. Two path
 * helpers follow.
 */
#include "installer/Module1.h"

#include <QApplication>

#include "installer/MainFRM.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Module1 {

int Main(int argc, char **argv)
{
    vb::prepareItalianEnvironment();
    QApplication app(argc, argv);
    vb::keepCNumbers();
    vb::setProgramTitle(QStringLiteral("NUVE - Aggiornamento"));
    vb::installQtTranslations();
    vb::useItalianLocale();
    vb::watchMessageBoxes();
    MainFRM::instance().Show();
    return MainFRM::isLoaded() ? app.exec() : 0;
}

QString cartella_sistema()
{
#ifdef Q_OS_WIN
    wchar_t buffer[256] = {};
    // If the buffer is too small, GetSystemDirectoryW returns the size it needs, so the length is
    // capped at 255.
    const unsigned n = GetSystemDirectoryW(buffer, 255);
    return QString::fromWCharArray(buffer, int(qMin(n, 255u)));
#else
    return QString();
#endif
}

QString solo_nome(const QString &percorso)
{
    // With no separator, both searches give -1 and mid(0) returns the whole text. For example,
    // "a/b\c.dll" gives "c.dll".
    const qsizetype dove = qMax(percorso.lastIndexOf(QLatin1Char('\\')), percorso.lastIndexOf(QLatin1Char('/')));
    return percorso.mid(dove + 1);
}

}  // namespace Module1
