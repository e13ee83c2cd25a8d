/*
 * Adapts the program's unzip layer for the update. scomprimi_zip sets the options, runs the
 * extraction and, on a nonzero code, shows one message with the code, the layer's description and
 * the file's name; cb_sovrascrivi is the overwrite question the layer can call.
 */
#include "update/Scomprime.h"

#include <QDir>

#include "platform/forms/msgbox.h"
#include "platform/runtime/error.h"
#include "platform/zip/unzip.h"
#include "common/Lingue.h"

namespace Scomprime {

int cb_sovrascrivi(const QString &nome)
{
    // The name is cut to 256 characters so the box stays readable.
    const int risposta = vb::MsgBox(QStringLiteral("Overwrite ") + nome.left(256) + QStringLiteral("?"),
                                    vb::vbYesNoCancel | vb::vbExclamation,
                                    QStringLiteral("VBUnZip32 - File Already Exists!"));
    if (risposta == vb::vbNo)
        return unzip::NonSovrascrivere;
    if (risposta == vb::vbCancel)
        return unzip::NessunaSovrascrittura;
    return unzip::Sovrascrivi;
}

int scomprimi_zip(const QString &fileZip, const QString &dirEstrai, const QString &mostrato)
{
    unzip::Opzioni opzioni;
    // An empty target folder makes the layer only list the archive.
    opzioni.soloElenco = dirEstrai.isEmpty();
    opzioni.sovrascrivi = true;
    opzioni.chiediSovrascrittura = cb_sovrascrivi;
    opzioni.password = QByteArray(kPassword);
    const unzip::Risultato esito = unzip::estrai(fileZip, dirEstrai, opzioni);
    if (esito.codice != unzip::Ok) {
        QString testo = Lingue::tradotto(QStringLiteral("Errore nel file di aggiornamento:"));
        testo += QLatin1Char(' ') + QString::number(esito.codice);
        if (!esito.descrizione.isEmpty()) {
            QString perche = esito.descrizione;
            if (!mostrato.isEmpty())
                perche.replace(QDir::toNativeSeparators(fileZip), QDir::toNativeSeparators(mostrato));
            testo += QLatin1Char('\n') + perche;
        }
        // The file's name is added on its own line when the text does not name it already.
        if (!mostrato.isEmpty() && !testo.contains(QDir::toNativeSeparators(mostrato)))
            testo += QLatin1Char('\n') + QDir::toNativeSeparators(mostrato);
        vb::MsgBox(testo, vb::vbOKOnly);
    }
    return esito.codice;
}

}  // namespace Scomprime
