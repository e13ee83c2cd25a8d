#pragma once
// Small helpers shared by the files of the statistics window.
#include <QString>
#include <QVariant>

namespace db {
class Database;
}

namespace genstat {

// The number of rows a SELECT of the old dialect answers, counted by the database.
qint64 contaRighe(const db::Database &d, const QString &sql);
// Lets the database sort a large result through a temporary file rather than in memory.
void ordinaSuDisco(const db::Database &d);

// A city without the blanks around it: spaces, tabs, line ends, no-break spaces and every other blank.
QString senzaSpazi(const QString &testo);
// The same in SQL, for the field `campo`.
QString senzaSpaziSql(const QString &campo);
// A field's value as text; Null gives the empty text.
QString testoCampo(const QVariant &v);
// A field's value as a number; Null, and text that is no number, give 0.
double numeroCampo(const QVariant &v);
// The open archive: the list's database name (the current archive when the list is not loaded).
QString archivioAperto();
// tempX.mdb in the program folder.
QString percorsoTempX();

}  // namespace genstat
