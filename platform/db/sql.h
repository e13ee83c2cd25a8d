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
QString translateSql(const QString &sql);

// The same for a bare condition, as used by FindFirst/FindNext ("id = 123", `consiglio = "C" and paese = 7`).
QString translateCondition(const QString &condition);

// Installs the collation and the functions the translated SQL calls on one connection.
void installFunctions(sqlite3 *connection);

// Compares two texts by the collation above (<0, 0, >0).
int compareText(const QString &a, const QString &b);

}
