#pragma once
// Changes of many rows made all or nothing.
#include <utility>

#include "platform/db/db.h"
#include "platform/runtime/error.h"

namespace db {

// Holds a write transaction while it lives: commit() makes its writes last; leaving the scope in any
// other way (an early return, an exception) rolls them back. A commit refused (another copy reads the
// archive, the user stopped the wait) or failed rolls them back itself before the failure goes on: the
// connection is then as before the transaction began, with nothing of it open nor held, and its next
// transaction begins as this one did. Guards nest: an inner one is a savepoint of the outer one.
class WriteTransaction
{
public:
    explicit WriteTransaction(Database database) : m_d(std::move(database))
    {
        m_d.beginTrans();
        m_open = true;
    }
    ~WriteTransaction()
    {
        if (m_open)
            tryStep([&] { m_d.rollback(); });
    }
    // Commits; a failure is passed on, the writes already rolled back.
    void commit()
    {
        m_open = false;
        m_d.commitTrans();
    }
    // Rolls back now, passing a failure on.
    void rollback()
    {
        m_open = false;
        m_d.rollback();
    }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

private:
    Database m_d;
    bool m_open = false;
};

// Runs the steps inside a transaction of the database: their writes are committed together, or, when a
// step (or the commit) fails, rolled back, and the error goes on to the caller.
template <class F>
void inTransaction(Database database, F &&steps)
{
    WriteTransaction transaction(std::move(database));
    steps();
    transaction.commit();
}

// Holds a read transaction on the database while it lives, so that many reads share one lock of the file
// instead of taking and checking it for every statement. Reads work as well when it cannot be opened.
// It only reads: every write into the file while it lives is refused (3027), also one made inside a
// WriteTransaction nested in it.
class ReadTransaction
{
public:
    explicit ReadTransaction(Database database) : m_d(std::move(database))
    {
        m_open = tryStep([&] { m_d.beginRead(); });
    }
    ~ReadTransaction()
    {
        if (m_open)
            tryStep([&] { m_d.commitTrans(); });
        m_d.endReadGuard();
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    Database m_d;
    bool m_open = false;
};

// Closes a database when it goes out of scope, an open transaction rolled back first (errors ignored):
// for a routine that opens an archive of its own and must leave it closed on every way out.
class ClosedOnExit
{
public:
    explicit ClosedOnExit(Database &database) : m_d(database) {}
    ~ClosedOnExit()
    {
        if (m_d.isOpen())
            tryStep([&] { m_d.close(); });
    }
    ClosedOnExit(const ClosedOnExit &) = delete;
    ClosedOnExit &operator=(const ClosedOnExit &) = delete;

private:
    Database &m_d;
};

}  // namespace db
