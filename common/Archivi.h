#pragma once
// The archive files as files: which path names the same file as another, which paths a new file may
// not be written to, the copy of the model that starts every new archive, and the swap that puts a new
// archive in place. No window here: every check answers a reason and the caller's window shows its own
// message for it (the shared texts of those messages, translated, are here: testoModello, testoInUso,
// avvisoConservato).
//
// A destination is refused, in this order, when it names (see stessoFile):
//   - `Sorgente`: the file the new one is made from (a sheet, an archive being converted);
//   - `InUso`: an archive the program holds open, the current archive `PercorsoDB` or the one the list
//     shows (archivioMostrato);
//   - `Modello`: the program's model.mdp, of which every new archive is a copy: writing into it would
//     put those rows into all of them.
// Anything else is accepted here, a folder or a path in a missing folder included: making the new file
// there then fails with its own error (vb::SwapFile) and whatever lies there stays as it was.
#include <QString>

#include <functional>

namespace vb {
class SwapFile;
}

namespace Archivi {

enum class Rifiuto {
    Nessuno,   // the path may be written
    Sorgente,  // the file being read
    InUso,     // an archive the program holds open
    Modello,   // the model archive
};

// True when both paths name one file: the same file under another spelling or through a link (hard or
// symbolic), or two paths that differ only in letter case (archives come from a system whose names
// ignore case). An empty path names no file.
bool stessoFile(const QString &a, const QString &b);
// The model archive: model.mdp in the program folder.
QString modello();
// True when the path names the model archive.
bool eIlModello(const QString &percorso);

// Set by the list window once made: the archive it shows (empty while there is none). Unset while no
// list was ever made.
inline std::function<QString()> archivioMostrato;
// True when the path names an archive the program holds open: PercorsoDB or archivioMostrato().
bool inUso(const QString &percorso);
// Why `percorso` may not be the destination of a new file read from `sorgente` (none when empty), or
// `Nessuno`; the first reason in the order above.
Rifiuto destinazione(const QString &percorso, const QString &sorgente = QString());

// The messages that refuse a destination, before its path: the model archive; an open archive.
QString testoModello();
QString testoInUso();

// Copies the model into the work file of a new archive, with the mode of the file it replaces from
// its first byte. A model that cannot be read raises its error followed by a line with the model's
// path; what cannot be written raises 75 naming the new archive (never its work file) and the reason
// (a full disk, a folder that cannot be written).
void copiaModello(const vb::SwapFile &nuovo);
// Swaps the new archive, built at the work file of `nuovo`, in over its target (vb::SwapFile::commit).
// Answers where the archive it replaced was kept with its journal when that journal could not be
// settled, empty otherwise: the caller tells the user (avvisoConservato).
QString sostituisci(vb::SwapFile &nuovo);
// The message telling where a replaced archive was kept (the answer of sostituisci).
QString avvisoConservato(const QString &conservato);

}  // namespace Archivi
