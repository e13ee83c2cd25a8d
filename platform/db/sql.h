#pragma once
#include <QString>

struct sqlite3;

namespace db {

// Name of the text collation the engine declares on every text column and attaches to every
// string literal: letter case is ignored (also of accented letters), accented letters sort right
// after their base letter, "-" sorts below digits and letters.
inline constexpr const char *kTextCollation = "JETTEXT";

// Rewrites one statement of the old engine's dialect ("..." strings, * wildcards, mid, InStr, UCase,
// datevalue, datediff, delete * from, ...) into SQLite's. Throws VbError on text it cannot read.
// String literals and the results of text functions carry the text collation, and so does every
// ORDER BY and GROUP BY term; True/False become -1/0; names SQLite reserves (a field "to") are quoted.
// LIKE stays LIKE: installFunctions replaces SQLite's like() with one taking *, ?, #, [a-c], [!a-c].
QString translateSql(const QString &sql);

// The same for a bare condition, as used by FindFirst/FindNext ("id = 123", `consiglio = "C" and paese = 7`).
QString translateCondition(const QString &condition);

// Installs the collation and the functions the translated SQL calls on one connection (deterministic,
// UTF-8; a Null argument gives Null). Also makes a double-quoted name that matches no column an
// error in statements, instead of SQLite's fallback to a string. Throws VbError when SQLite refuses.
void installFunctions(sqlite3 *connection);

// Compares two texts by the collation above (<0, 0, >0).
int compareText(const QString &a, const QString &b);

}
