#include "tests/common/testutil.h"

namespace testutil {
QString programDir()
{
    const QByteArray env = qgetenv("NUVE_PROGRAM_DIR");
    return env.isEmpty() ? QStringLiteral(NUVE_PROGRAM_DIR) : QString::fromLocal8Bit(env);
}
}
