#pragma once
#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/runtime/sqltext.h"

struct sqlite3;

namespace db {

// A name (table, field, index) in double quotes for SQLite, every `"` inside written twice: the form of
// a literal of the old dialect (vb::SqlQuote), which SQLite reads as an identifier.
inline QString quoteId(const QString &name) { return vb::SqlQuote(name); }

// Name of the text collation the engine declares on every text column and attaches to every
// string literal. Texts sort as in a dictionary: letters compare without regard to case and accents
// first, and an accent decides only between texts otherwise equal ("àbaco" < "acqua"; "NICOLO" <
// "NICOLÒ" < "NICOLOSI"); "-" sorts below digits and letters. Equality ignores case but not accents
// ("NICOLÒ" = "nicolò", "NICOLÒ" <> "NICOLO").
inline constexpr const char *kTextCollation = "JETTEXT";
// The version of that order. Indexes built under an earlier one are rebuilt when an archive opens.
inline constexpr int kTextOrderVersion = 2;

// What the database knows of a name a statement uses (a table or a field).
struct NameInfo {
    QString stored;          // the name as declared
    bool plainText = false;  // a text field whose column lacks the text collation (made elsewhere)
    bool date = false;       // a date field
};
// Answers whether the name (in any case, also of accented letters) is known, and what it is.
using NameLookup = std::function<bool(const QString &name, NameInfo &info)>;

// A field as the checks of a written value need it (see jetstore in installFunctions).
struct StoreField {
    QString name;
    int type = 0;  // the engine's type number
    int size = 0;
    bool allowZeroLength = false;
    bool counter = false;  // the id the database assigns: written as given
};
// The fields of a table in their order; false when the table is unknown.
using FieldsLookup = std::function<bool(const QString &table, std::vector<StoreField> &fields)>;

// What the translation may ask of the database the statement runs on.
struct Schema {
    NameLookup names;
    FieldsLookup fields;
};

// Rewrites one statement of the old engine's dialect ("..." strings, * wildcards, mid, InStr, UCase,
// datevalue, datediff, delete * from, ...) into SQLite's. Throws VbError on text it cannot read.
// String literals and the results of text functions carry the text collation, and so does every
// ORDER BY and GROUP BY term; True/False become -1/0; names SQLite reserves (a field "to") are quoted.
// LIKE stays LIKE: installFunctions replaces SQLite's like() with one taking *, ?, #, [a-c], [!a-c].
// Exactly one statement: text after its end (other than ";") is refused with 3142. Where SQLite
// would answer otherwise than the old engine the translation keeps the old meaning or refuses:
// "&" treats Null as the empty text, a truth value used as a value is -1/0, a function this layer
// does not know is refused (3085) and so is arithmetic on a date (3075).
// With a schema, names are written as the database stores them, text fields lacking the text
// collation compare by it all the same, and every value an UPDATE or INSERT writes goes through
// jetstore, which converts and refuses it by the field's declared type as a recordset write does.
QString translateSql(const QString &sql, const Schema &schema = {});

// The same for a bare condition, as used by FindFirst/FindNext ("id = 123", `consiglio = "C" and paese = 7`).
QString translateCondition(const QString &condition, const Schema &schema = {});

// The calls of the functions the translation knows, aggregates aside, that stand in a text of the old
// dialect outside any other call ("datediff(\"m\", dataing, datevalue(...)) > 3"), each as its place in
// the text: where it starts and how long it is, arguments and closing parenthesis included. A call inside
// a string literal or a bracketed name is no call. Throws VbError (3075) on text it cannot read.
struct TextSpan {
    qsizetype at = 0, size = 0;
};
std::vector<TextSpan> outerCalls(const QString &sql);

// Installs the collation and the functions the translated SQL calls on one connection (deterministic,
// UTF-8; a Null argument gives Null). `store` is the function jetstore(value, type, size,
// allowZeroLength, name) calls; it answers the value to store or throws VbError, whose number and
// description reach the caller of the statement (see errorFromSqlite). Also makes a double-quoted name that matches no column an
// error in statements, instead of SQLite's fallback to a string. Throws VbError when SQLite refuses.
using StoreFunction = QVariant (*)(const QVariant &value, const StoreField &field);
void installFunctions(sqlite3 *connection, StoreFunction store = nullptr);

// A VbError raised inside a function called by SQLite travels as the statement's error message;
// this gives it back (number and description), or false for any other message.
bool errorFromSqlite(const QString &message, int &number, QString &description);

// Compares two texts by the collation above (<0, 0, >0); the second form takes UTF-8 bytes.
int compareText(const QString &a, const QString &b);
int compareText(QByteArrayView a, QByteArrayView b);

// The weights the collation compares, one for each character of a UTF-8 text, appended to `out`: two
// texts are equal in the collation exactly when their weights are. Letter case never changes a weight.
// False for bytes that are not well-formed UTF-8 (overlong forms, surrogates, stray or missing
// continuation bytes), which the collation and QString read differently; `out` is then unspecified.
bool appendTextWeights(QByteArrayView utf8, std::vector<uint32_t> &out);

}
