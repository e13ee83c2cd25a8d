/*
 * Reports a file as in use or not; fileInUse always answers false.
 */
#include "platform/db/registry.h"

namespace db {
bool fileInUse(const QString &)
{
    return false;
}
}
