#include "platform/runtime/sqltext.h"

namespace vb {

QString SqlQuote(const QString &text)
{
    QString inner = text;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

}  // namespace vb
