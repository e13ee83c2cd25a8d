#pragma once
// The fixtures of the tests that run the program's windows: a program folder of their own for every
// test, an archive copied from the model, the platform's script hooks reset, and the windows closed at
// the end; with the helpers that add and read rows of an archive.
#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <utility>

#include "platform/forms/forms_launch.h"
#include "platform/db/db.h"
#include "platform/xlsx/xlsx.h"
#include "tests/common/printers.h"
#include "tests/common/testutil.h"

class Lista;

namespace testutil {

// The fields of a row to add: name and value, set in this order.
using Campi = QList<std::pair<QString, QVariant>>;

// Adds a row with these fields to a table of an open database; answers its "id" (0 when the table has
// no such field).
qint64 aggiungiRiga(db::Database &d, const QString &tabella, const Campi &campi);
// The same on an archive opened for it and closed again.
qint64 aggiungiRiga(const QString &archivio, const QString &tabella, const Campi &campi);
// How many rows a table (or query) of an archive has.
int conta(const QString &archivio, const QString &tabella);
// The rows a query answers, without their first column (the key); a Null text or memo reads as the
// empty text (Null and "" travel alike through a dump and an export).
QList<QVariantList> righe(const QString &archivio, const QString &sql);
// A row line of a text dump: every piece followed by chr(8), then CR LF.
QByteArray riga(const QList<QByteArray> &pezzi);
// The prompts of the message boxes shown since the hooks were last reset, in order.
QStringList messaggi();
// The same, each as "prompt | title".
QStringList messaggiConTitolo();

// A program folder of its own for every test (the program's path points at it), a settings store of
// its own and the platform's script hooks reset (message boxes, modal windows, launches, file
// dialogs), no card edited and no language file. At the end the card, the list and the main window are
// unloaded, the deferred deletes run, and the path, the store and the hooks are reset. A folder's
// fixture unloads its own further windows in its TearDown before calling this one's.
class ProgramFolderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of the test's program folder.
    QString file(const QString &nome) const { return dir.filePath(nome); }
    // Copies a file the built program ships ("model.mdp", "lingua/italiano.mdb") into the test's program
    // folder under `come` (its own name when empty), writable by its owner; a failure is fatal.
    void copiaDalProgramma(const QString &nome, const QString &come = QString()) const;
    // Copies the folder's model.mdp (brought there by copiaDalProgramma) as `nome`; answers its path.
    QString copiaModello(const QString &nome) const;
    // Runs the deferred deletes (the unloaded windows go).
    static void flush();

    QTemporaryDir dir;      // the program folder
    QTemporaryDir profilo;  // the settings store's folder
};

// The program folder with an archive: a copy of the model as "archivio.mdb", the open archive
// (PercorsoDB), no custom filter.
class ArchiveTest : public ProgramFolderTest
{
protected:
    void SetUp() override;

    // Adds a card with these fields; answers its id.
    qint64 aggiungi(const Campi &campi) const;
    // A stored field of a card; invalid when there is no such card.
    QVariant valore(qint64 id, const QString &campo) const;
    // The ids a query of the archive answers, in its order.
    QList<qint64> ids(const QString &sql) const;

    QString archivio;
};

// The archive open as the user has it: the Italian language file as the program's and the main window
// shown.
class OpenArchiveTest : public ArchiveTest
{
protected:
    void SetUp() override;

    // The ids of the list's cards in its order.
    static QList<qint64> idsLista(Lista &l);
};

// The open archive with the workbooks the program hands to the user saved in the test's folder; the
// desktop "opens" every one of them, and their paths are listed in `aperti` in order.
class WorkbookTest : public OpenArchiveTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    QStringList aperti;

private:
    vb::FileOpener m_opener;
};

}  // namespace testutil
