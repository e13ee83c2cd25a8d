#pragma once
#include <QFileInfo>
#include <QString>
#include <sqlite3.h>

namespace testutil {

// SQLite opens one file for reading only while the object lives, as it does with a file the system lets
// a user read but not write although its permission bits allow it (a file that only takes appends,
// chattr +a, which a test cannot set without the capability): a VFS over the default one that opens that
// file, asked for reading and writing, read-only. It is the default VFS until the object goes.
class AperturaInLettura
{
public:
    explicit AperturaInLettura(const QString &path)
    {
        m_file() = QFileInfo(path).canonicalFilePath().toUtf8();
        m_sotto() = sqlite3_vfs_find(nullptr);
        m_vfs = *m_sotto();
        m_vfs.zName = "nuve-apertura-in-lettura";
        m_vfs.pNext = nullptr;
        m_vfs.xOpen = [](sqlite3_vfs *, sqlite3_filename nome, sqlite3_file *f, int flags, int *fuori) {
            if (nome && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE)
                && QFileInfo(QString::fromUtf8(nome)).canonicalFilePath().toUtf8() == m_file())
                flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
            return m_sotto()->xOpen(m_sotto(), nome, f, flags, fuori);
        };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~AperturaInLettura()
    {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_sotto(), 1);
    }
    AperturaInLettura(const AperturaInLettura &) = delete;
    AperturaInLettura &operator=(const AperturaInLettura &) = delete;

private:
    static QByteArray &m_file()
    {
        static QByteArray file;
        return file;
    }
    static sqlite3_vfs *&m_sotto()
    {
        static sqlite3_vfs *sotto = nullptr;
        return sotto;
    }
    sqlite3_vfs m_vfs{};
};

}  // namespace testutil
