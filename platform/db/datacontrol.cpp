/*
 * Keeps a form's data control in step with its database name and record source. refresh() reopens
 * the database only when needed, runs the source again and attaches the new recordset, whose hooks
 * turn cursor moves and row changes into signals. requery() opens the new rows before letting go
 * of the old ones.
 */
#include "platform/db/datacontrol.h"

#include <QPointer>

namespace db {

DataControl::DataControl(QObject *parent) : QObject(parent) {}

DataControl::~DataControl()
{
    close();
}

void DataControl::dropRecordset()
{
    // Hooks are cleared before the handle is released, because copies of the recordset share the
    // cursor and would still call this control.
    if (!m_recordset.isNull()) {
        m_recordset.setMoveHook({});
        tryStep([&] { m_recordset.setChangeHook({}); });
    }
    m_recordset = Recordset();
}

void DataControl::close()
{
    dropRecordset();
    if (m_database.isOpen())
        tryStep([&] { m_database.close(); });
    m_database = Database();
    m_openName.clear();
}

void DataControl::refresh()
{
    dropRecordset();
    if (m_databaseName.isEmpty()) {
        close();
        emit Reposition();
        return;
    }
    // The database is reopened only when none is open or the name differs from the one it was
    // opened with.
    if (!m_database.isOpen() || m_openName != m_databaseName) {
        close();
        m_database = openDatabase(m_databaseName);
        m_openName = m_databaseName;
    }
    if (!m_recordSource.trimmed().isEmpty())
        attach(m_database.openRecordset(m_recordSource));
    emit Reposition();
}

void DataControl::requery(const QString &source)
{
    if (m_databaseName.isEmpty() || !m_database.isOpen() || m_openName != m_databaseName
        || source.trimmed().isEmpty()) {
        m_recordSource = source;
        refresh();
        return;
    }
    Recordset rows = m_database.openRecordset(source);  // a refusal leaves everything as it was
    // The old recordset is dropped only after the new one has opened.
    dropRecordset();
    m_recordSource = source;
    attach(rows);
    emit Reposition();
}

void DataControl::attach(Recordset recordset)
{
    m_recordset = recordset;
    // Copies of the recordset share these hooks and may outlive the control. The QPointer turns
    // the hooks into no-ops once the control is destroyed.
    QPointer<DataControl> self(this);
    m_recordset.setMoveHook([self] {
        if (self)
            emit self->Reposition();
    });
    m_recordset.setChangeHook([self] {
        if (self)
            emit self->recordsChanged();
    });
}

}  // namespace db
