// Workbooks handed to the user: written, saved in the reports folder and opened with the desktop's
// program, or the user told why not.
#include "shell/Globali.h"

#include <QDir>

#include "platform/forms/msgbox.h"
#include "platform/runtime/error.h"
#include "platform/xlsx/xlsx.h"
#include "shell/Lingue.h"

namespace Globali {

using Lingue::tradotto;

bool consegna_foglio(const std::function<void(xl::Workbook &)> &scrivi, const QString &nome,
                     const QString &titolo, const xl::RowSource &righe)
{
    xl::ShownWorkbook mostrato;
    try {
        xl::Workbook cartella;
        scrivi(cartella);
        mostrato = righe ? cartella.showToUserStreaming(nome, righe) : cartella.showToUser(nome);
    } catch (const VbError &e) {
        vb::MsgBox(tradotto(QStringLiteral("Impossibile scrivere il foglio di lavoro:")) + QLatin1Char('\n') +
                       e.description(),
                   vb::vbExclamation, titolo);
        return false;
    }
    if (!mostrato.opened)
        foglio_salvato_in(mostrato.path, titolo);
    return mostrato.opened;
}

void foglio_salvato_in(const QString &percorso, const QString &titolo)
{
    vb::MsgBox(tradotto(QStringLiteral("Il foglio di lavoro è stato salvato in:")) + QLatin1Char('\n') +
                   QDir::toNativeSeparators(percorso),
               vb::vbInformation, titolo);
}

}  // namespace Globali
