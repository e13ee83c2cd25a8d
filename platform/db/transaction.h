#pragma once
// Changes of many rows made all or nothing.
#include "platform/db/db.h"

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

}  // namespace db
