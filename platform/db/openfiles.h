#pragma once
// The files held by the program's open databases (an open Database, a data control's database).
#include <QString>

namespace db {
// True while a database of the program (an open Database or a data control) holds the file.
bool fileInUse(const QString &path);
}
