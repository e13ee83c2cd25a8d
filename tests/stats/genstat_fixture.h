#pragma once
// The statistics window over a small archive copied from the model, opened from the list as the user
// opens it: cards, premises and publications added per test, the workbooks caught as the desktop would
// open them, and the rows of dati read back.
#include <gtest/gtest.h>

#include <QStringList>
#include <QVariant>

#include "list/Lista.h"
#include "platform/xlsx/xlsx.h"
#include "stats/GenSTAT.h"
#include "tests/common/archive_fixture.h"

namespace genstat_test {

class GenSTATTest : public testutil::WorkbookTest
{
protected:
    void TearDown() override;

    // A card: tipo, livello, council, first name; country code and city of activity when given.
    qint64 scheda(int tipo, int livello, const QString &consiglio, const QString &nome = QString(),
                  const QVariant &paese = QVariant(), const QVariant &cittaA = QVariant());
    void locale(const QString &consiglio, const QVariant &npaese, const QVariant &citta = QVariant());
    void pubblicazione(const QString &consiglio, const QVariant &npaese, const QVariant &citta,
                       const QVariant &tiratura);

    // The list shown, then the statistics window loaded over it (shown without blocking).
    GenSTAT &apri();
    // Kind (0, 1) and level index (0..3) chosen, then the council selected in List1.
    void scegli(GenSTAT &g, int tipo, int livello, const QString &consiglio);

    // Rows of dati: the fields named, in the order given.
    QList<QVariantList> dati(const QString &campi, const QString &ordine = QStringLiteral("Consigliin")) const;
    // The workbook last handed to the desktop.
    xl::Workbook ultimaCartella() const;
};

}  // namespace genstat_test
