#pragma once
// The bound data control of a form: a database name and a record source, refreshed into one shared
// recordset that the form's controls and code move through.

#include "platform/db/db.h"

#include <QObject>

namespace db {

class DataControl : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString DatabaseName READ databaseName WRITE setDatabaseName)
    Q_PROPERTY(QString RecordSource READ recordSource WRITE setRecordSource)

public:
    explicit DataControl(QObject *parent = nullptr);
    ~DataControl() override;

    // Setting these changes nothing until refresh().
    QString databaseName() const { return m_databaseName; }
    void setDatabaseName(const QString &path) { m_databaseName = path; }
    QString recordSource() const { return m_recordSource; }  // a table name or a query in the archive's SQL
    void setRecordSource(const QString &source) { m_recordSource = source; }

    // Refresh: opens the database when the name changed (closing the one held before), runs the
    // record source again and makes the first row current; then emits Reposition().
    // An empty database name closes the database: the control is detached (recordset() is Nothing).
    // An empty record source leaves the database open with no recordset.
    // Errors throw VbError; after an error the control holds no recordset (and no database when the
    // database itself failed to open).
    void refresh();
    // Runs another record source on the database held, all or nothing: when the engine refuses it, or
    // its rows cannot be read now (another copy holds the archive, or the user stopped the wait), it
    // throws VbError and the control keeps the record source and the recordset it held, current row and
    // all. Without the database open under the control's name it sets the source and refreshes.
    void requery(const QString &source);

    // Recordset: the shared cursor (a handle: copies move the same cursor). Nothing when detached.
    // Moves made on it emit Reposition(); to read rows without moving it, use a clone().
    Recordset recordset() const { return m_recordset; }
    // The database held (Nothing when detached).
    Database database() const { return m_database; }

    // Releases the recordset and the database (the form unloads); the control is detached.
    void close();

signals:
    // After every change of the current row of recordset() and after every refresh().
    void Reposition();
    // After a row was updated, added or deleted through recordset() or one of its clones.
    void recordsChanged();

private:
    void dropRecordset();
    void attach(Recordset recordset);

    QString m_databaseName;
    QString m_recordSource;
    QString m_openName;  // the name the held database was opened with
    Database m_database;
    Recordset m_recordset;
};

}  // namespace db
