#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <sys/stat.h>

namespace testutil {

ScritturaDaUtente::ScritturaDaUtente()
{
    db::setWriteCheck([](const QString &path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return errno;
        return (st.st_mode & S_IWUSR) ? 0 : EACCES;
    });
}

ScritturaDaUtente::~ScritturaDaUtente()
{
    db::setWriteCheck({});
}
QString programDir()
{
    const QByteArray env = qgetenv("NUVE_PROGRAM_DIR");
    return env.isEmpty() ? QStringLiteral(NUVE_PROGRAM_DIR) : QString::fromLocal8Bit(env);
}

db::FieldDef contatore()
{
    db::FieldDef id = db::createField(QStringLiteral("id"), db::dbLong);
    id.autoIncrement = true;
    return id;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

int pdfPageCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QString bytes = QString::fromLatin1(file.readAll());
    return int(bytes.count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"))));
}
}
