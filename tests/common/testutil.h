#pragma once
#include <QString>
#include <QTemporaryDir>

namespace testutil {
// Folder holding the built program and its shipped files (model.mdp, lingua/...).
QString programDir();
}
