#pragma once
// The installer's module: its start and two small helpers.
#include <QString>

namespace Module1 {

// The program's start: the window shown, the copy run made, the event loop run until the end.
int Main(int argc, char **argv);
// The system folder (empty where the system has none to offer).
QString cartella_sistema();
// The part of a path after its last "\" or "/" (the whole text when it holds neither).
QString solo_nome(const QString &percorso);

}  // namespace Module1
