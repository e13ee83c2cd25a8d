#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

#include "platform/runtime/files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace testutil {

ScritturaDaUtente::ScritturaDaUtente()
{
    // The user is the one the tests run as: the owner's bits for its own files, the others' bits for
    // the files of another user (a file the test gave away with chown).
    vb::SetWriteCheck([](const QString &path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return errno;
        const mode_t bit = st.st_uid == ::geteuid() ? S_IWUSR : S_IWOTH;
        return (st.st_mode & bit) ? 0 : EACCES;
    });
    // Only the owner may change a file's permissions.
    vb::SetModeCheck([](const QString &path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return errno;
        return st.st_uid == ::geteuid() ? 0 : EPERM;
    });
}

ScritturaDaUtente::~ScritturaDaUtente()
{
    vb::SetWriteCheck({});
    vb::SetModeCheck({});
}
namespace {
QStringList g_registro;
QtMessageHandler g_prima = nullptr;
void registra(QtMsgType, const QMessageLogContext &, const QString &testo)
{
    g_registro << testo;
}
}  // namespace

Registro::Registro()
{
    g_registro.clear();
    g_prima = qInstallMessageHandler(&registra);
}

Registro::~Registro()
{
    qInstallMessageHandler(g_prima);
}

QString Registro::testo() const
{
    return g_registro.join(QLatin1Char('\n'));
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
