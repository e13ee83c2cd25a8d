// The benchmark runner: makes the archives it needs (once, in a cache folder), times every case
// through the layer and through plain SQLite, and prints a Markdown table of the medians.
//
//   run_bench [--runs N] [--cards 100000,1000000] [--filter TEXT] [--data DIR] [--model FILE]
//             [--out FILE] [--list]

#include "bench/bench.h"
#include "bench/synth.h"

#include "platform/runtime/error.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QThread>

#include <sqlite3.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#ifndef NUVE_PROGRAM_DIR
#define NUVE_PROGRAM_DIR ""
#endif

namespace {

// Raise when the generator changes what it writes, so cached archives are made again.
constexpr int kArchiveVersion = 2;  // 2: the model's census index

struct Options {
    int runs = 5;
    QList<int> cards;  // empty: all sizes
    QString filter;
    QString dataDir;
    QString model = QStringLiteral(NUVE_PROGRAM_DIR "/model.mdp");
    QString out;
    bool list = false;
};

struct Result {
    const bench::Case *c;
    qint64 rows = -1;
    qint64 rawRows = -1;
    double layerMs = 0;
    double rawMs = 0;
    std::vector<double> layerRuns, rawRuns;  // every timed run, in order (the sides interleaved)
    // The highest resident memory of each side's timed runs, each run measured from the size the
    // process had when it started (the peak is reset before every run).
    double layerPeak = 0, rawPeak = 0;
    QString error;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: run_bench [--runs N] [--cards N,N...] [--filter TEXT] [--data DIR] [--model FILE]\n"
                 "                 [--out FILE] [--list]\n"
                 "Times every benchmark case through the layer and through plain SQLite and prints a\n"
                 "Markdown table. Archives are generated once into DIR (default: data/ beside run_bench).\n");
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        auto value = [&]() -> QString {
            if (i + 1 >= argc)
                throw VbError(QStringLiteral("%1 needs a value").arg(a));
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (a == QLatin1String("--runs")) {
            o.runs = std::max(1, value().toInt());
        } else if (a == QLatin1String("--cards")) {
            for (const QString &n : value().split(u',', Qt::SkipEmptyParts))
                o.cards << n.trimmed().toInt();
        } else if (a == QLatin1String("--filter")) {
            o.filter = value();
        } else if (a == QLatin1String("--data")) {
            o.dataDir = value();
        } else if (a == QLatin1String("--model")) {
            o.model = value();
        } else if (a == QLatin1String("--out")) {
            o.out = value();
        } else if (a == QLatin1String("--list")) {
            o.list = true;
        } else {
            usage();
            return false;
        }
    }
    return true;
}

QString archivePath(const Options &o, int cards)
{
    return QStringLiteral("%1/archivio_%2_v%3.mdp").arg(o.dataDir).arg(cards).arg(kArchiveVersion);
}

// Makes the archive when it is missing or older than the model it was copied from.
void ensureArchive(const Options &o, int cards)
{
    const QString path = archivePath(o, cards);
    const QFileInfo fi(path);
    if (fi.exists() && fi.lastModified() >= QFileInfo(o.model).lastModified())
        return;
    std::fprintf(stderr, "generating %s (%d cards)...\n", qPrintable(path), cards);
    const auto t0 = std::chrono::steady_clock::now();
    const bench::ArchiveSummary s = bench::generateArchive(o.model, path, cards);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "  %d cards, %d planted duplicates, %d councils in %.1f s\n", s.cards, s.duplicates,
                 s.councils, secs);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The process's peak resident memory (Linux): started again from the present size, and read in MiB.
void resetPeak()
{
    malloc_trim(0);  // what the side before freed goes back to the system first
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}
double peakMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// One timed run of one side; `peak` keeps the highest resident memory of the side's runs.
double timeOnce(const bench::Body &body, const bench::Run &run, qint64 &answer, double *peak = nullptr)
{
    bench::Stopwatch sw;
    resetPeak();
    answer = body(run, sw);
    if (peak)
        *peak = std::max(*peak, peakMiB());
    if (!sw.used())
        throw VbError(QStringLiteral("the case timed nothing (no Stopwatch::measure)"));
    return sw.ms();
}

Result runCase(const bench::Case &c, const Options &o)
{
    Result r{&c};
    bench::Run run;
    // Every case works on a copy of its own, under names of this process: a case that writes into its
    // archive leaves the cached one as it was, and two runners on one data folder never meet.
    static int serial = 0;
    ++serial;
    const qint64 pid = QCoreApplication::applicationPid();
    run.scratch = QStringLiteral("%1/scratch-%2-%3.mdp").arg(o.dataDir).arg(pid).arg(serial);
    try {
        if (c.cards > 0) {
            run.archive = QStringLiteral("%1/case-%2-%3.mdp").arg(o.dataDir).arg(pid).arg(serial);
            QFile::remove(run.archive);
            if (!QFile::copy(archivePath(o, c.cards), run.archive))
                throw VbError(QStringLiteral("cannot copy the archive to ") + run.archive);
        }
        std::vector<double> layer, raw;
        // One run of each side first, untimed, so both start from the same warm file cache.
        double primo = 0;  // the first run's peak: the only one that no earlier run of the process clouds
        timeOnce(c.layer, run, r.rows, &primo);
        std::fprintf(stderr, "  peak resident memory of the first run through the layer: %.0f MiB\n", primo);
        if (c.raw)
            timeOnce(c.raw, run, r.rawRows);
        double picco[2] = {0, 0};
        for (int i = 0; i < o.runs; ++i) {  // interleaved, so drift of the machine hits both
            layer.push_back(timeOnce(c.layer, run, r.rows, &picco[0]));
            if (c.raw)
                raw.push_back(timeOnce(c.raw, run, r.rawRows, &picco[1]));
        }
        std::fprintf(stderr, "  peak resident memory: layer %.0f MiB, raw %.0f MiB\n", picco[0], picco[1]);
        r.layerPeak = picco[0];
        r.rawPeak = picco[1];
        r.layerMs = median(layer);
        if (c.raw)
            r.rawMs = median(raw);
        r.layerRuns = layer;
        r.rawRuns = raw;
    } catch (const VbError &e) {
        r.error = e.description();
    } catch (const std::exception &e) {
        r.error = QString::fromUtf8(e.what());
    }
    QFile::remove(run.scratch);
    if (!run.archive.isEmpty()) {
        QFile::remove(run.archive);
        QFile::remove(run.archive + QStringLiteral("-journal"));
    }
    return r;
}

QString ms(double v)
{
    return QString::number(v, 'f', v < 10 ? 2 : 1);
}

QString table(const std::vector<Result> &results, const Options &o, bool &ok)
{
    const QLocale en(QLocale::English);
    QString t;
    t += QStringLiteral("SQLite %1, %2 cores; median of %3 runs after one warm-up run each.\n\n")
             .arg(QString::fromUtf8(sqlite3_libversion()))
             .arg(QThread::idealThreadCount())
             .arg(o.runs);
    t += QStringLiteral("| Case | Cards | Rows | Layer (ms) | Raw SQLite (ms) | Layer/raw | Spread: layer (ms) | raw (ms) | layer/raw per run | Peak MiB layer / raw |\n");
    t += QStringLiteral("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    ok = true;
    for (const Result &r : results) {
        const QString cards = r.c->cards ? en.toString(r.c->cards) : QStringLiteral("-");
        if (!r.error.isEmpty()) {
            ok = false;
            t += QStringLiteral("| %1 | %2 | failed: %3 | | | | | | | |\n").arg(r.c->name, cards, r.error);
            continue;
        }
        QString rows = en.toString(r.rows);
        if (r.c->raw && r.rows != r.rawRows) {
            ok = false;
            rows += QStringLiteral(" (raw: %1!)").arg(en.toString(r.rawRows));
        }
        const bool hasRaw = bool(r.c->raw);
        // The spread: the lowest and highest time of each side, and of the ratio of each run's pair.
        const auto range = [](const std::vector<double> &v, int decimals, bool time) -> QString {
            if (v.empty())
                return QStringLiteral("-");
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            return time ? ms(*lo) + QStringLiteral("-") + ms(*hi)
                        : QString::number(*lo, 'f', decimals) + QStringLiteral("-") + QString::number(*hi, 'f', decimals);
        };
        std::vector<double> ratios;
        for (size_t i = 0; i < r.layerRuns.size() && i < r.rawRuns.size(); ++i)
            if (r.rawRuns[i] > 0)
                ratios.push_back(r.layerRuns[i] / r.rawRuns[i]);
        t += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 |\n")
                 .arg(r.c->name, cards, rows, ms(r.layerMs), hasRaw ? ms(r.rawMs) : QStringLiteral("-"),
                      hasRaw && r.rawMs > 0 ? QString::number(r.layerMs / r.rawMs, 'f', 2) : QStringLiteral("-"),
                      range(r.layerRuns, 0, true), range(r.rawRuns, 0, true), range(ratios, 2, false))
                 .arg(QStringLiteral("%1 / %2").arg(r.layerPeak, 0, 'f', 0).arg(hasRaw ? QString::number(r.rawPeak, 'f', 0) : QStringLiteral("-")));
    }
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    // Cases may drive the program's real forms: they need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options o;
    try {
        if (!parse(argc, argv, o))
            return 2;
    } catch (const VbError &e) {
        std::fprintf(stderr, "run_bench: %s\n", e.what());
        return 2;
    }
    if (o.dataDir.isEmpty())
        o.dataDir = QCoreApplication::applicationDirPath() + QStringLiteral("/data");

    std::vector<const bench::Case *> selected;
    for (const bench::Case &c : bench::cases()) {
        if (!o.filter.isEmpty() && !c.name.contains(o.filter, Qt::CaseInsensitive))
            continue;
        if (!o.cards.isEmpty() && c.cards > 0 && !o.cards.contains(c.cards))
            continue;
        selected.push_back(&c);
    }
    if (o.list) {
        for (const bench::Case *c : selected)
            std::printf("%s\t%d\n", qPrintable(c->name), c->cards);
        return 0;
    }
    if (selected.empty()) {
        std::fprintf(stderr, "run_bench: no case matches\n");
        return 2;
    }

    try {
        if (!QFileInfo(o.model).isFile())
            throw VbError(QStringLiteral("the model archive %1 is missing (build the program first)").arg(o.model));
        QDir().mkpath(o.dataDir);
        std::map<int, bool> sizes;
        for (const bench::Case *c : selected)
            if (c->cards > 0)
                sizes[c->cards] = true;
        for (const auto &[cards, _] : sizes)
            ensureArchive(o, cards);
    } catch (const VbError &e) {
        std::fprintf(stderr, "run_bench: %s\n", e.what());
        return 1;
    }

    std::vector<Result> results;
    for (const bench::Case *c : selected) {
        std::fprintf(stderr, "%s (%d cards)...\n", qPrintable(c->name), c->cards);
        results.push_back(runCase(*c, o));
    }
    bool ok = true;
    const QString t = table(results, o, ok);
    std::fputs(t.toUtf8().constData(), stdout);
    if (!o.out.isEmpty()) {
        QSaveFile f(o.out);
        if (!f.open(QIODevice::WriteOnly) || f.write(t.toUtf8()) < 0 || !f.commit()) {
            std::fprintf(stderr, "run_bench: cannot write %s\n", qPrintable(o.out));
            return 1;
        }
    }
    if (!ok)
        std::fprintf(stderr, "run_bench: some cases failed or the two sides disagree\n");
    return ok ? 0 : 1;
}
