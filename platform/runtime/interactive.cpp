#include "platform/runtime/interactive.h"

#include <QGuiApplication>

#include <optional>

namespace vb {

namespace {
std::optional<bool> g_interactive;
}

// A forced answer wins until resetInteractive. Otherwise the Qt platform decides, and only
// "offscreen" and "minimal" count as having no user.
bool isInteractive()
{
    if (g_interactive)
        return *g_interactive;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void setInteractive(bool interactive) { g_interactive = interactive; }
void resetInteractive() { g_interactive.reset(); }

}  // namespace vb
