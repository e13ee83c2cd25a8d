#pragma once
// Changes of many rows made all or nothing.
#include <utility>

#include "platform/db/db.h"
#include "platform/runtime/error.h"

namespace db {

// Runs the steps inside a transaction of the database: their writes are committed together, or, when a
// step (or the commit) fails, rolled back, and the error goes on to the caller.
template <class F>
void inTransaction(Database database, F &&steps)
{
    database.beginTrans();
    try {
        steps();
        database.commitTrans();
    } catch (...) {
        tryStep([&] { database.rollback(); });
        throw;
    }
}

// Holds a read transaction on the database while it lives, so that many reads share one lock of the file
// instead of taking and checking it for every statement. Reads work as well when it cannot be opened.
class ReadTransaction
{
public:
    explicit ReadTransaction(Database database) : m_d(std::move(database))
    {
        m_open = tryStep([&] { m_d.beginTrans(); });
    }
    ~ReadTransaction()
    {
        if (m_open)
            tryStep([&] { m_d.commitTrans(); });
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    Database m_d;
    bool m_open = false;
};

}  // namespace db
