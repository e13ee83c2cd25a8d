#pragma once
// For tools outside the program only (tests, benchmarks, the generator of the shipped files): the SQLite
// connection of a database and its bare transaction calls, to set up or inspect a file below the
// layer's checks. The program itself goes through WriteTransaction and ReadTransaction.
#include "platform/db/db.h"

namespace db {

struct NativeAccess {
    static sqlite3 *handle(const Database &d) { return d.nativeHandle(); }
    static void beginTrans(Database &d) { d.beginTrans(); }
    static void commitTrans(Database &d) { d.commitTrans(); }
    static void rollback(Database &d) { d.rollback(); }
    static detail::Connection &connection(const Database &d) { return d.conn(); }
};

}  // namespace db
