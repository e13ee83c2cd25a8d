#include "cards/Sch_Mat.h"

#include "platform/forms/forms_util.h"
#include "platform/forms/keys.h"
#include "platform/runtime/vb.h"
#include "platform/xlsx/xlsx.h"

namespace {
constexpr int kTotali = 10;
// The counts of a row, whose sum is its total.
const char *const kConteggi[] = {"depliant", "cassettea", "video", "cd_rom", "libri",
                                 "manifesti", "volantini", "bollettini", "altro"};
}

Sch_Mat::Sch_Mat()
    : Registro(QStringLiteral("Sch_Mat"), QStringLiteral("Materiali"), QStringLiteral("materiali"),
               QStringLiteral("Vuoi cancellare La registrazione Selezionato?"))
{
    struct Box {
        const char *campo;
        const char *didascalia;
    };
    const Box boxes[] = {{"depliant", "Depliant:"},   {"cassettea", "Cassette:"},   {"video", "Video:"},
                         {"cd_rom", "CDrom:"},        {"libri", "Libri:"},          {"manifesti", "Manifesti:"},
                         {"volantini", "Volantini:"}, {"bollettini", "Bollettini:"}, {"altro", "Altro:"}};
    for (int i = 1; i <= 9; ++i) {
        const int k = i - 1;
        QLineEdit &box = casella(i, QString::fromUtf8(boxes[k].didascalia), 120 + (k % 3) * 3500,
                                 510 + (k / 3) * 390, 1500, 9);
        lega(&box, QString::fromUtf8(boxes[k].campo));
    }
    Text1 = new QLineEdit(SSPanel1);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->hide();
    vb::setKeepTexts(Text1);
    lega(Text1, QStringLiteral("totale"));
    derivato(Text1);  // always the sum of the row as stored, never written as shown

    QLabel *modello = new QLabel(QStringLiteral("0"), this);
    modello->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    modello->hide();
    vb::setKeepTexts(modello);
    Label1.add(0, modello);
    Label1.setFactory([this](QLabel &m, int) {
        auto *l = new QLabel(m.text(), this);
        l->setAlignment(m.alignment());
        l->hide();
        vb::setKeepTexts(l);
        return l;
    });

    disponi(11500, 1800);
    modello->setGeometry(TDBGrid1->geometry().left(), TDBGrid1->geometry().bottom() + 2, 60,
                         vb::twipsToPixelsY(255));
    ordineTab({TDBGrid1, Command1, Command3, Combo2, &txtFields[2], &txtFields[3], &txtFields[4], &txtFields[5],
               &txtFields[6], &txtFields[1], &txtFields[7], &txtFields[8], &txtFields[9], Command2, SSRibbon1,
               SSCommand1});
}

void Sch_Mat::dopoLettura()
{
    // One total under each count column and the total column, placed once.
    const QRect modello = Label1[0].geometry();
    for (int k = 1; k <= kTotali; ++k) {
        tryStep([&] {
            QLabel &l = Label1.load(k);
            const vb::GridColumn &c = TDBGrid1->Columns(k);
            l.setGeometry(TDBGrid1->geometry().left() + vb::twipsToPixelsX(c.Left()), modello.top(),
                          vb::twipsToPixelsX(c.Width()), modello.height());
            l.setText(QStringLiteral("0"));
            l.show();
        });
    }
    calcola();
}

void Sch_Mat::calcola()
{
    // Rows not read (another copy holds the archive) leave the totals as they were: no read is no zero.
    db::Recordset rs = Data1->recordset();
    if (rs.isNull())
        return;
    tryStep([&] {
        if (rs.bof() || rs.eof()) {
            for (int k = 1; k <= kTotali; ++k)
                if (Label1.exists(k))
                    Label1[k].setText(QStringLiteral("0"));
            return;
        }
        db::Recordset c = rs.clone();
        if (c.eof())
            return;
        c.moveNext();
        const int n = c.recordCount();
        c.moveFirst();
        TotaleSS->setText(QStringLiteral("Num.") + vb::Str(n));
        double somme[kTotali + 1] = {};
        // Every column's total worked out by the database in one statement, not a statement per row.
        std::vector<int> campi;  // the fields of columns 1..kTotali
        for (int k = 1; k <= kTotali; ++k) {
            const int i = c.fieldIndex(TDBGrid1->Columns(k).DataField());
            if (i < 0)
                vb::Raise(3265);  // as reading the missing field row by row did: no totals
            campi.push_back(i);
        }
        const std::vector<double> totali = c.sumColumns(campi);
        for (int k = 1; k <= kTotali; ++k)
            somme[k] = totali[size_t(k - 1)];
        for (int k = 1; k <= kTotali; ++k)
            if (Label1.exists(k))
                Label1[k].setText(Registri::numeroTesto(somme[k]));
    });
}

void Sch_Mat::totaleRiga(bool tab)
{
    qint32 totale = 0;
    for (int i = 1; i <= 9; ++i)
        tryStep([&] { totale = qint32(vb::RoundHalfEven(totale + vb::Val(txtFields[i].text()))); });
    Text1->setText(Registri::numeroTesto(totale));
    if (!scriviRiga())
        return;
    if (tab)
        vb::SendTabLater();
    calcola();
}

void Sch_Mat::dopoScrittura(db::Recordset &riga)
{
    // The row as stored now holds the user's counts beside any another copy wrote meanwhile: its total
    // is worked out from it, not from the boxes.
    qint32 totale = 0;
    for (const char *campo : kConteggi) {
        const QVariant v = riga.value(QString::fromLatin1(campo));
        if (!v.isNull())
            totale = qint32(vb::RoundHalfEven(totale + v.toDouble()));
    }
    const QVariant ora = riga.value(QStringLiteral("totale"));
    if (!ora.isNull() && ora.toDouble() == totale)
        return;
    riga.edit();
    riga.setValue(QStringLiteral("totale"), totale);
    riga.update();
}

void Sch_Mat::Combo2_KeyPress(int &KeyAscii)
{
    KeyAscii = vb::UCaseChar(QChar(KeyAscii)).unicode();
    if (KeyAscii == 13)
        totaleRiga(true);
}

void Sch_Mat::txtFields_KeyPress(int Index, int &KeyAscii)
{
    Q_UNUSED(Index);
    if (KeyAscii == 13) {
        totaleRiga(true);
        return;
    }
    const QChar c(KeyAscii);
    if (!(c >= u'0' && c <= u'9') && KeyAscii != 46 && KeyAscii != 8 && KeyAscii != 127)
        KeyAscii = 0;
}

void Sch_Mat::txtFields_LostFocus(int Index)
{
    Q_UNUSED(Index);
    // Typing whose write was just refused is not tried again each time the focus moves (it would keep
    // the user from reaching "Esci" through one more message box): Enter or the close try it.
    if (isVisible() && !giaRifiutata())
        totaleRiga(false);
}

void Sch_Mat::righeFinali(xl::RowWriter &righe, int &r)
{
    r += 1;
    xl::Style banda;
    banda.fillIndex = 8;
    for (int c = 1; c <= 13; ++c) {
        QVariant valore;
        if (c == 2)
            valore = QStringLiteral("TOTALI");
        else if (c >= 3 && Label1.exists(c - 2))
            valore = vb::Val(Label1[c - 2].text());
        righe.setCell(r, c, valore, banda);
    }
}
