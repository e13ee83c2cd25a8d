#pragma once
// Putting a text into an SQL statement of the old dialect as a "..." literal.
#include <QString>

namespace vb {

// The text as a double-quoted SQL literal, every `"` inside written twice:
// SqlQuote("Dice \"ciao\"") gives "\"Dice \"\"ciao\"\"\"". User text reaches SQL only this way.
QString SqlQuote(const QString &text);

// The text as it stands inside a LIKE pattern: the wildcards *, ?, # and [ each become a one-character
// set ([*], [?], [#], [[]), so that a code or typed text matches only itself.
QString LikeEscape(const QString &text);

}  // namespace vb
