// Workbooks handed to the user: written, saved in the reports folder and opened with the desktop's
// program, or the user told why not.
#include "common/Globali.h"

#include <QDir>

#include "platform/forms/forms_launch.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/error.h"
#include "platform/xlsx/xlsx.h"
#include "common/Lingue.h"

namespace Globali {

using Lingue::tradotto;

bool consegna_foglio(const std::function<void(xl::Workbook &)> &scrivi, const QString &nome,
                     const QString &titolo, const xl::RowSource &righe)
{
    QString percorso;
    // Only a VbError from writing or saving is reported here; any other exception goes to the
    // caller.
    try {
        xl::Workbook cartella;
        scrivi(cartella);
        percorso = righe ? cartella.saveInReportsStreaming(nome, righe) : cartella.saveInReports(nome);
    } catch (const VbError &e) {
        vb::MsgBox(tradotto(QStringLiteral("Impossibile scrivere il foglio di lavoro:")) + QLatin1Char('\n') +
                       e.description(),
                   vb::vbExclamation, titolo);
        return false;
    }
    // A saved workbook the desktop cannot open is no error: the user is told where it lies and the
    // call answers false.
    const bool aperto = vb::openWithDesktop(percorso);
    if (!aperto)
        foglio_salvato_in(percorso, titolo);
    return aperto;
}

void foglio_salvato_in(const QString &percorso, const QString &titolo)
{
    // The path is shown with the platform's own separators, backslashes on Windows.
    vb::MsgBox(tradotto(QStringLiteral("Il foglio di lavoro è stato salvato in:")) + QLatin1Char('\n') +
                   QDir::toNativeSeparators(percorso),
               vb::vbInformation, titolo);
}

}  // namespace Globali
