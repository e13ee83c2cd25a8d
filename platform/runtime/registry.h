#pragma once
#include <QString>

namespace db {
// True while a database of the program (an open Database or a data control) holds the file.
bool fileInUse(const QString &path);
}
