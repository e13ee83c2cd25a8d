#pragma once
// Shared state and shared routines of the program: the one module every window reaches.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <QColor>

#include <functional>

namespace xl {
class Workbook;
class RowWriter;
using RowSource = std::function<void(RowWriter &rows)>;
}

namespace Globali {

// Paths
inline QString PercorsoDB;   // the current archive
inline QString FileImporta;  // the file being imported
inline QString FileLingua;   // the language database in use
inline QString FileAgg;      // the update ZIP picked from the menu

// Counting date of the census and the statistics (today unless the user sets another).
inline QDate DataConteggio = QDate::currentDate();
// Category rows of the structure census: row i (1..NumCategorie): (i,1) label, (i,2) condition tail.
inline QString Categorie[101][3];
inline qint16 NumCategorie = 0;

// Filter state written by the list and the custom filter.
inline QString CondFiltro;      // condition tail, terms beginning " and "
inline QString DescrFiltro;     // readable description, leading blank, parts joined by " - "
inline QString FiltroCons;      // the council term alone
inline QString FiltroPers;      // custom condition
inline QString DescrFiltroPers; // its text
inline QString FiltroRisorse;   // WHERE tail of the register loaded last

// Council list of the archive loaded last (entries 1..NumConsigli).
inline constexpr int MaxConsigli = 20000;
inline QVector<QString> Consigli = QVector<QString>(MaxConsigli + 1);
inline qint16 NumConsigli = 0;

// Column table: row i (1..NumColonne): (i,1) caption, (i,2) field of schedap, (i,3) print width.
inline QString Colonne[101][4];
inline qint16 NumColonne = 0;
inline qint16 NumColonneStampa = 0;

// Flags
inline bool SchedaModificata = false;
inline bool RicaricaLista = false;
inline bool AggDaFile = false;
inline int TipoArchivio = 0; // 0 own format, 1 "fichas", 2 "padron"

// Archive schema check and upgrade.
QString campi_schedap();
bool aggiorna_schedap();
// A text field of `schedap` that the person card edits in a box: the box's index in the card's Text1 and
// its length. Every archive's field holds at least that many characters: the model is made so, and
// allarga_schedap widens the fields of an older archive.
struct CasellaScheda {
    int indice;
    const char *campo;
    int lunghezza;
};
const QVector<CasellaScheda> &caselle_scheda();
// Widens the text fields of schedap of PercorsoDB that are shorter than their card box; a field that
// cannot be widened is skipped. True when the archive could be read.
bool allarga_schedap();

// Council codes: dash-separated segments, segment 1 the rightmost (the council). Texts compare exactly.
// A code holding a blank or more than 100 segments is refused (false, or returned unchanged).
bool codice_valido(const QString &codice);
bool segmento_omogeneo(const QString &segmento);
QString normalizza_codice(const QString &codice);
bool prima_istanza_cg(const QString &p, const QString &q);
bool prima_istanza(const QString &p, const QString &q);
// Fills Consigli/NumConsigli with the distinct councils of the archive (at most MaxConsigli; a card
// without a council gives the empty text). An archive that cannot be read leaves the list empty; a
// read that fails on the archive whose councils the list holds (another copy holds it) keeps them.
void carica_consigli(const QString &percorso);
// Paints the target with 1-pixel horizontal lines in the four colours in a cycle, from the top down to
// `altezza` (twips), `larghezza` twips wide; the stripes become the widget's background (tiled beyond).
// A height below minus one pixel paints nothing.
void sfondo_righe(QWidget *target, qint32 altezza, qint32 larghezza,
                  const QColor &c1, const QColor &c2, const QColor &c3, const QColor &c4);

// Column table.
void carica_colonne();

// The settings files of the program folder (the list's config.cfg, recent.ini, ligg.cfg) are written
// when the list and the program close. True when the folder can be written; otherwise false, and the
// user is told once while it stays so, with the folder and the reason (the program installed by one
// user and run by another), instead of a failure for every file.
bool impostazioni_scrivibili();

// Hands a workbook to the user: `scrivi` fills a new workbook, which is saved in the reports folder as
// `nome` and opened with the desktop's program; true when the desktop's program shows it. A workbook
// that cannot be written is reported (title `titolo`); one saved but not opened (no program for the
// kind of file, or one that failed to start) tells the user where it lies. With `righe` the workbook is
// saved in constant memory, those rows streamed below the active sheet's own cells.
bool consegna_foglio(const std::function<void(xl::Workbook &)> &scrivi, const QString &nome,
                     const QString &titolo, const xl::RowSource &righe = {});
// "Il foglio di lavoro è stato salvato in:" and the workbook's full path.
void foglio_salvato_in(const QString &percorso, const QString &titolo = QString());

// Text dump of a whole archive (one line per table name and per row, fields closed by chr(8)).
// Writes the dump of the archive to the file, replacing it only when the whole dump was written;
// a value the format cannot carry stops the export with a VbError naming table, row and field.
void esporta_testo(const QString &archivio, const QString &file);
// Rebuilds a dump's rows in a fresh tmp.mdb in the program folder, all or nothing; False when the file is
// not a dump (empty, its first line is not a table line, or it holds an empty line). A dump that is
// incomplete or that another program saved again in its own form is refused with a VbError saying so;
// errors before the rows (model missing, file unreadable) go to the caller as well. A dump without its
// last line that has no section for some tables of the model makes `chiedi` ask the user (the tables
// given); on No, or without `chiedi`, nothing is read, False is answered and importa_testo_rinuncia is set.
bool importa_testo(const QString &file, const std::function<bool(const QStringList &tabelle)> &chiedi = {});
// The last importa_testo read nothing because the user said No to its question.
inline bool importa_testo_rinuncia = false;
// What the last importa_testo could not bring in (rows of tables the archive lacks, rows and values
// the archive refused), and for a dump without its last line the rows of each table it brought, one
// text for the user; empty when there is nothing to tell.
inline QString importa_testo_riepilogo;
// One step of the progress window `Progresso`, then the pending events run once.
void avanza_progresso();

// One quarter of a council's structure history, for the growth curves. -1 marks a missing count.
struct PuntoCurva {
    QDate mese;              // first day of the quarter's month
    double confronto = -1;   // the comparison council's count on the same date
    double conteggio = -1;   // the council's own count
};
// Writes the growth table of the points (counts with quarterly, half-year and annual growth) and its
// three charts into a new workbook and opens it; tells the user when the workbook cannot be written.
void CurveDiCrescita(const QVector<PuntoCurva> &punti);

} // namespace Globali
