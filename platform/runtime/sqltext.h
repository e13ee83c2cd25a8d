#pragma once
// Putting a text into an SQL statement of the old dialect as a "..." literal.
#include <QString>

namespace vb {

// The text as a double-quoted SQL literal, every `"` inside written twice:
// SqlQuote("Dice \"ciao\"") gives "\"Dice \"\"ciao\"\"\"". User text reaches SQL only this way.
QString SqlQuote(const QString &text);

}  // namespace vb
