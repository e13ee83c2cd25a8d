#pragma once
// Small helpers shared by the files of the statistics window.
#include <QString>
#include <QVariant>

namespace genstat {

// The value of the digits a council segment begins with; 0 when it begins with none.
qint64 valoreSegmento(const QString &segmento);
// A field's value as text; Null gives the empty text.
QString testoCampo(const QVariant &v);
// A field's value as a number; Null, and text that is no number, give 0.
double numeroCampo(const QVariant &v);
// The open archive: the list's database name (the current archive when the list is not loaded).
QString archivioAperto();
// tempX.mdb in the program folder.
QString percorsoTempX();

}  // namespace genstat
