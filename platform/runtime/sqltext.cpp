/*
 * Builds quoted literals and LIKE-safe text by substituting characters.
 */
#include "platform/runtime/sqltext.h"

namespace vb {

QString SqlQuote(const QString &text)
{
    QString inner = text;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QString LikeEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Example: "50*" becomes "50[*]", and "[" becomes "[[]".
        if (c == u'*' || c == u'?' || c == u'#' || c == u'[') {
            out += u'[';
            out += c;
            out += u']';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace vb
