#pragma once
// What an import could not bring in, table by table (rows of a table the target lacks, rows and values
// the target refused), and the one text that tells the user at its end.
#include <QString>

#include <vector>

#include "platform/runtime/error.h"

namespace exchange {

struct Perdite
{
    QString tabella;
    bool assente = false;     // the target has no such table
    int righeSaltate = 0;     // rows of a missing table
    int righeRifiutate = 0;   // rows the table refused when saved
    int valoriRifiutati = 0;  // values a field could not take
    QString primoRifiuto;     // where and why the first refusal happened

    bool qualcosa() const { return righeSaltate || righeRifiutate || valoriRifiutati; }
    // Keeps the first refusal's place and reason (the others are only counted).
    void rifiuto(const QString &dove)
    {
        if (primoRifiuto.isEmpty())
            primoRifiuto = dove;
    }
};

// The summary of every table that lost something; empty when nothing was lost.
QString riepilogo(const std::vector<Perdite> &perdite);

// True for the errors by which a table refuses one value or one row (a type, a size, a rule of the
// table): the import counts them and goes on. Any other error (a locked or full disk, a damaged file)
// stops it.
bool rifiuto(const VbError &e);

}  // namespace exchange
