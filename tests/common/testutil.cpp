/*
 * Implements the test helpers that bend the system under a step and read back what it leaves.
 * ScritturaDaUtente and Registro install process-wide hooks in their constructors and clear or
 * restore them in their destructors, so each must outlive the step it watches. fileLimitato forks
 * a child of its own; senzaLinkFisici and rinominaFallisce filter the calling process's system
 * calls from then on, so they belong in a child. DiscoProva mounts a small tmpfs for its lifetime,
 * and the rest read and write files and count PDF pages.
 */
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

#include "platform/runtime/files.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <vector>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

ScritturaDaUtente::ScritturaDaUtente()
{
    // The user is the one the tests run as: the owner's bits for its own files, the others' bits for
    // the files of another user (a file the test gave away with chown).
    vb::SetWriteCheck([](const QString &path) {
        // A path stat cannot read answers stat's errno, e.g. ENOENT for one that does not exist; 0
        // means writable.
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return errno;
        // A file of the test's user with mode 0644 has S_IWUSR, so it answers 0; the same file
        // chowned to another user has no S_IWOTH, so it answers EACCES.
        const mode_t bit = st.st_uid == ::geteuid() ? S_IWUSR : S_IWOTH;
        return (st.st_mode & bit) ? 0 : EACCES;
    });
    // Only the owner may change a file's permissions.
    vb::SetModeCheck([](const QString &path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return errno;
        // Permission bits are not looked at: ownership alone decides, and a file given away
        // answers EPERM.
        return st.st_uid == ::geteuid() ? 0 : EPERM;
    });
}

ScritturaDaUtente::~ScritturaDaUtente()
{
    // Empty functions clear both hooks, so later tests meet no user rules.
    vb::SetWriteCheck({});
    vb::SetModeCheck({});
}
namespace {
QStringList g_registro;
// The handler that was installed before, put back by the destructor; Qt's handler is a plain
// function pointer, so the log lives in globals.
QtMessageHandler g_prima = nullptr;
// Only the text is kept: type and context are dropped, so warnings and debug lines mix in one log.
void registra(QtMsgType, const QMessageLogContext &, const QString &testo)
{
    g_registro << testo;
}
}  // namespace

Registro::Registro()
{
    // Each Registro starts with an empty log; the messages stay in g_registro after it goes, until
    // the next one is made.
    g_registro.clear();
    // While this handler is installed, messages are not passed on to the previous one.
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

Esito fileLimitato(qint64 byte, const std::function<void()> &passo, const std::function<bool(const VbError &)> &detto)
{
    // The child works on a copy of the process, so what passo changes in memory is lost when it
    // exits.
    const pid_t figlio = ::fork();
    if (figlio < 0)
        return Esito::NonAvviato;
    if (figlio == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limite {};
        ::getrlimit(RLIMIT_FSIZE, &limite);
        limite.rlim_cur = rlim_t(byte);
        if (::setrlimit(RLIMIT_FSIZE, &limite) != 0)
            ::_exit(int(Esito::NonAvviato));
        // The child leaves only through _exit, whose code is the Esito value itself (Detto 0,
        // Finito 1, AltroTesto 2, NonAvviato 3); destructors and atexit handlers are skipped.
        try {
            passo();
        } catch (const VbError &e) {
            ::_exit(int(detto(e) ? Esito::Detto : Esito::AltroTesto));
        } catch (...) {
            ::_exit(int(Esito::AltroTesto));
        }
        ::_exit(int(Esito::Finito));
    }
    int stato = 0;
    // A failed wait, a child killed by a signal, or a code above 3 (an exit from inside passo,
    // say) all count as NonAvviato.
    if (::waitpid(figlio, &stato, 0) != figlio || !WIFEXITED(stato) || WEXITSTATUS(stato) > int(Esito::NonAvviato))
        return Esito::NonAvviato;
    return Esito(WEXITSTATUS(stato));
}

namespace {

// Installs a filter of the system calls for every thread of this process: calls of another architecture
// run; for those of this one, with the call's number loaded (instructions 0 to 3), `corpo` (from 4 on)
// answers. False when the system cannot filter its calls.
bool filtraChiamate(std::initializer_list<sock_filter> corpo)
{
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const unsigned arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // Instruction 1 jumps to 3 when the architecture matches; otherwise 2 lets the call run, since
    // numbers of another architecture name other calls.
    std::vector<sock_filter> filtro{
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    // The body's jump offsets count within the whole program, whose body starts at index 4 after
    // these four.
    filtro.insert(filtro.end(), corpo);
    struct sock_fprog programma = {static_cast<unsigned short>(filtro.size()), filtro.data()};
    // No new privileges is what lets a process without CAP_SYS_ADMIN install a filter; TSYNC puts
    // it on every thread already running.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &programma) == 0;
}

}  // namespace

bool senzaLinkFisici()
{
#ifdef __NR_link
    // On an architecture without the old call, link falls back to linkat, and instructions 4 and 5
    // then test the same number.
    const unsigned link = __NR_link;
#else
    const unsigned link = __NR_linkat;
#endif
#ifdef __NR_open
    const unsigned open = __NR_open;
#else
    const unsigned open = __NR_openat;
#endif
    // Such a disk has no unnamed files either (a file made without a name gets one through a link).
    const unsigned senzaNome = unsigned(O_TMPFILE & ~O_DIRECTORY);
    // Offset of the i-th argument in seccomp_data; the flags are argument 2 of openat and argument
    // 1 of open.
    const auto argomento = [](int i) { return unsigned(offsetof(struct seccomp_data, args) + sizeof(__u64) * unsigned(i)); };
    // link and linkat answer EPERM, open and openat of an unnamed file EOPNOTSUPP; every other call runs.
    return filtraChiamate({
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 11, 0),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, link, 10, 0),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, open, 4, 0),
        /* 8 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 9 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argomento(2)),
        /* 10 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, senzaNome, 4, 0),
        /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 12 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argomento(1)),
        /* 13 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, senzaNome, 1, 0),
        /* 14 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 15 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        /* 16 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    });
}

bool rinominaFallisce()
{
#ifdef __NR_rename
    const unsigned rinomina = __NR_rename;
#else
    const unsigned rinomina = __NR_renameat;
#endif
    // Each rename call reaches 8, e.g. renameat at 5 skips 2; any other call reaches 7 and runs.
    // Where rename is missing, 4 and 5 test the same number.
    return filtraChiamate({
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, rinomina, 3, 0),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        /* 7 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 8 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
    });
}

DiscoProva::DiscoProva(const QString &cartella, Modo modo) : m_cartella(cartella)
{
    // A folder that cannot be made leaves montato() false, as a refused mount does.
    if (!QDir().mkpath(cartella))
        return;
    const QByteArray dove = QFile::encodeName(cartella);
    // The size option bounds the disk at 256 KiB, and mode gives its root 0755.
    m_montato = ::mount("nuve-prova", dove.constData(), "tmpfs", modo == SolaLettura ? MS_RDONLY : 0, "size=256k,mode=0755") == 0;
    // Only Pieno goes on; SolaLettura and Piccolo are ready once mounted.
    if (!m_montato || modo != Pieno)
        return;
    // Filled: a file that takes every block left.
    QFile pieno(cartella + QStringLiteral("/riempimento"));
    if (!pieno.open(QIODevice::WriteOnly))
        return;
    const QByteArray blocco(4096, 'x');
    // flush pushes each block out of QFile's buffer so the disk's ENOSPC shows inside the loop; it
    // stops at the first short write or failed flush, after at most 64 blocks.
    while (pieno.write(blocco) == blocco.size() && pieno.flush()) {
    }
}

DiscoProva::~DiscoProva()
{
    // MNT_DETACH unmounts even while a file on the disk is open; the disk goes once the last one
    // closes.
    if (m_montato)
        ::umount2(QFile::encodeName(m_cartella).constData(), MNT_DETACH);
}

QString programDir()
{
    // The variable, when set and not empty, wins over the folder compiled into the build.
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
    // The assertion returns only from this void function; the caller goes on unless it checks for
    // a fatal failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

int pdfPageCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Latin-1 maps every byte to one character, so binary streams cannot break the text.
    const QString bytes = QString::fromLatin1(file.readAll());
    // The lookahead keeps /Type /Pages, the page tree's nodes, out of the count: a file with two
    // pages and one /Pages node counts 2.
    return int(bytes.count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"))));
}
}
