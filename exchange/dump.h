#pragma once
// The text dump of a whole archive: the file's form, its writer and its reader.
//
// The file: for each table a line of chr(7) and the table's name, then one line per row with every
// field's text followed by chr(8); Windows-1252, CR LF after every line. An archive holding a character
// Windows-1252 cannot carry is written in UTF-8 after a byte-order mark. The last line tells the reader
// that the file is whole: chr(7), "MSysFineDump" and chr(8), then for every table its name, its number
// of fields and its number of rows, each closed by chr(8). A reader that takes it for one more table
// line finds no such table and has no rows to put in it.
#include <QString>
#include <QStringList>

#include <functional>

namespace db {
class Database;
}

namespace exchange {

// Writes the dump of the archive to the file, swapping it in only when the whole dump was written; a
// value or a table name the format cannot carry stops it with a VbError naming table, row and field.
// One progress step (Globali::avanza_progresso) per row.
void scriviDump(const QString &archivio, const QString &file);

// Rebuilds the dump's rows in the open database `d` (a fresh copy of the model), all or nothing, and
// answers true; false when the file is not a dump (empty, a first line that is not a table line, an empty
// line where a row begins). A dump that is incomplete (cut short; with its last line, a table that line
// lists and the file lacks, rows that do not match their count there, a table there twice; without it,
// a table of the model it lacks) or that another program saved again in its own form (quotes,
// separators) is refused with a VbError that says so, and nothing is added. Empty lines after the last
// line are no part of the dump, and lines that end in CR CR LF (a tool that put a CR before every LF of
// the CR LF) are read as CR LF. `riepilogo` gets what the user must be
// told at the end: rows and values that could not be stored, and for a dump without the last line (the
// old program's) how many rows of each table came in; empty when there is nothing to tell. One progress
// step per table line and per row.
//
// A dump without the last line that has no section for some tables of the model may come from an
// archive without them, or be cut short at a line end: `chiedi` is asked with those tables; true reads
// what the file holds (the summary names the tables left out), false (or no `chiedi`) reads nothing and
// throws DumpNonLetto. A row line with more fields than the rows of its section (a value holding chr(8))
// never takes in the next line: it is stored as the old program stored it (its values fill the fields
// in order, those beyond the last are lost and counted), and the summary names its line and fields.
using ChiediTabelle = std::function<bool(const QStringList &tabelle)>;
struct DumpNonLetto {};
bool leggiDump(const QString &file, db::Database &d, QString &riepilogo, const ChiediTabelle &chiedi = {});

}  // namespace exchange
