#pragma once
// Synthetic archives for the benchmarks: a copy of the model filled with realistic cards.

#include <QString>

namespace bench {

struct ArchiveSummary {
    int cards = 0;
    int duplicates = 0;  // cards planted as copies of an earlier card's cognome + nome + tel
    int councils = 0;    // distinct council codes used by the cards
};

// Writes an archive of `cards` person cards at `path`, starting from a copy of `model`: Italian
// names in mixed case, both card kinds, codes in their ranges, ISO dates, a few thousand council
// codes ("3-12-ROMA", "NORD", "1-A-MILANO"), about 3% planted duplicates, and some rows in the
// registers (locali, materiali, pubblicazioni, testa, liste). The same seed gives the same archive.
// The file is built beside `path` and swapped in; errors throw VbError.
ArchiveSummary generateArchive(const QString &model, const QString &path, int cards, unsigned seed = 1);

}  // namespace bench
