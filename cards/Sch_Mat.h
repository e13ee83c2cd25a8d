#pragma once
// The materials register of the councils (table `materiali`), window "Materiali": per council nine
// counts and their total, which the window computes and stores in `totale`, with the column totals of
// the rows shown under the grid. No country.
#include "cards/Registro.h"

class Sch_Mat : public Registro, public vb::DefaultInstance<Sch_Mat>
{
    Q_OBJECT
public:
    Sch_Mat();

    QLineEdit *Text1;  // hidden, bound to totale: the row total written by the program
    // Column totals: element 0 the hidden template, elements 1..10 under grid columns 1..10.
    vb::ControlArray<QLabel> Label1{QStringLiteral("Label1")};

    // The count label and the ten column totals of the rows shown (a count with no value counts 0).
    void calcola() override;
    // The row total: the nine counts summed, each sum brought to a whole number (halves to the even
    // one), shown in Text1; the typed counts are stored and the total with them, worked out again from
    // the row as stored (dopoScrittura); then the totals again. `tab` moves the focus on.
    void totaleRiga(bool tab);

protected:
    void dopoLettura() override;
    void dopoScrittura(db::Recordset &riga) override;
    void righeFinali(xl::RowWriter &righe, int &r) override;
    void Combo2_KeyPress(int &KeyAscii) override;
    // Count boxes take digits and the point only; Enter stores the row.
    void txtFields_KeyPress(int Index, int &KeyAscii) override;
    void txtFields_LostFocus(int Index) override;
};
