#pragma once
// The unzip adapter of the update: unpacks the update archive into a folder through the program's unzip
// layer, with the options the update always uses (every entry straight into the folder, existing files
// overwritten without a question, the fixed password for encrypted entries).
#include <QString>

namespace Scomprime {

// Unpacks the ZIP file into the folder; an empty folder only lists the archive. A failure is reported
// with "Errore nel file di aggiornamento:" and the unzip code, naming the file as `mostrato` when given
// (the file the user chose, of which fileZip is the program's copy); the code is the answer (0 on success).
int scomprimi_zip(const QString &fileZip, const QString &dirEstrai, const QString &mostrato = QString());

// The overwrite question ("Overwrite <name>?"): No gives 100 (keep this file), Cancel 104 (keep every
// one), anything else 102 (overwrite it).
int cb_sovrascrivi(const QString &nome);

// The password of encrypted entries.
inline constexpr char kPassword[] = "vetrosalda";

}  // namespace Scomprime
