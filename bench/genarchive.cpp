// genarchive N path [model]: writes a synthetic archive of N cards (see synth.h). The model is the
// program folder's model.mdp unless named.

#include "bench/synth.h"

#include "platform/runtime/error.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

#ifndef NUVE_PROGRAM_DIR
// Without a program folder, the default model path becomes "/model.mdp".
#define NUVE_PROGRAM_DIR ""
#endif

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Two or three arguments are accepted; a wrong count, like an N that is not a whole number or
    // is negative, exits with 2.
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: genarchive N path [model.mdp]\n");
        return 2;
    }
    bool ok = false;
    const int cards = QString::fromLocal8Bit(argv[1]).toInt(&ok);
    // N may be zero, which still runs the generator over the model copy.
    if (!ok || cards < 0) {
        std::fprintf(stderr, "genarchive: N must be a number of cards, not \"%s\"\n", argv[1]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    const QString model = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(NUVE_PROGRAM_DIR "/model.mdp");
    // Only VbError failures are caught, reported with exit code 1; the printed time covers
    // generation alone.
    try {
        const auto t0 = std::chrono::steady_clock::now();
        const bench::ArchiveSummary s = bench::generateArchive(model, path, cards);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s: %d cards, %d planted duplicates, %d councils in %.1f s\n", qPrintable(path), s.cards,
                    s.duplicates, s.councils, secs);
    } catch (const VbError &e) {
        std::fprintf(stderr, "genarchive: %s: %s\n", qPrintable(path), e.what());
        return 1;
    }
    return 0;
}
