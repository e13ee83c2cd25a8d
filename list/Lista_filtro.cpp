// The list's filter bar: the record source built from the filter boxes, the entry date, the council, the
// code combos and the custom filter; the shared filter texts; the boxes laid over the grid columns.
#include "list/Lista.h"

#include <QKeyEvent>

#include "cards/Scheda.h"
#include "list/FiltroP.h"
#include "platform/runtime/dates.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/keys.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/CodiciConsiglio.h"
#include "common/Globali.h"
#include "common/Lingue.h"

using namespace Globali;

namespace {

constexpr int kNegato = 100;

// The council term for the code K: the council with all its units ("Tutto il Consiglio"), the council
// alone for a code that begins with a digit 1 to 9, otherwise the council and every unit whose code ends
// with its last segment and a digit (or a sign) before it. The statistics read this very text back, so
// its form stays as it is.
QString terminaConsiglio(const QString &K, bool tuttoIlConsiglio)
{
    const qsizetype lunghezza = K.size();
    if (tuttoIlConsiglio)
        return QStringLiteral(" and (right(consiglio,") + QString::number(lunghezza + 1) + QStringLiteral(") = ") +
               vb::SqlQuote(QStringLiteral("-") + K) + QStringLiteral(" or consiglio = ") + vb::SqlQuote(K) +
               QStringLiteral(" )");
    if (CodiciConsiglio::inizia_con_cifra(K))
        return QStringLiteral(" and consiglio = ") + vb::SqlQuote(K);

    const QString S = CodiciConsiglio::ultimo_segmento(K);
    const QString A = QStringLiteral("ASC(LEFT(RIGHT(LEFT(consiglio,abs(LEN(consiglio) -") + vb::Str(lunghezza) +
                      QStringLiteral(")),2),1)) <= 57");
    const QString B = CodiciConsiglio::posizioneInConsiglio(K) + QStringLiteral(" <> 0 and right(consiglio,") + QString::number(S.size()) +
                      QStringLiteral(")= ") + vb::SqlQuote(S);
    return QStringLiteral(" and (consiglio = ") + vb::SqlQuote(K) + QStringLiteral(" or (") + B +
           QStringLiteral(" and ") + A + QStringLiteral("))");
}

}  // namespace

// The type number of a field of the list: from the list's recordset, or from the table when the list has
// none (a query that failed); 0 when the field is unknown.
static int tipoCampo(const db::DataControl *data, const QString &campo)
{
    int tipo = 0;
    if (campo.isEmpty())
        return 0;
    const db::Recordset rs = data->recordset();
    if (!rs.isNull()) {
        tryStep([&] {
            const int k = rs.fieldIndex(campo);
            if (k >= 0)
                tipo = rs.fieldDef(k).type;
        });
        return tipo;
    }
    tryStep([&] {
        const db::TableDef t = data->database().tableDef(QStringLiteral("schedap"));
        const int k = t.fieldIndex(campo);
        if (k >= 0)
            tipo = t.field(k).type;
    });
    return tipo;
}

bool Lista::filtro(const QString &IDinc)
{
    const QString primaCond = CondFiltro, primaDescr = DescrFiltro, primaCons = FiltroCons;
    FiltroCons.clear();
    CondFiltro.clear();
    DescrFiltro.clear();
    if (!FiltroAbilitato)
        return true;

    vb::HourGlass clessidra;
    vb::DoEvents();

    // Sort part
    QString ordine;
    if (ColOrdine >= 0) {
        ordine = QStringLiteral(" Order By ") + TDBGrid1->Columns(ColOrdine).DataField();
        if (VersoOrdine == 2)
            ordine += QStringLiteral(" desc");
    }

    // Filter boxes: the top row, then the negated row
    QString C;
    QString descr;
    for (int indice : Text1.indices()) {
        const QString testo = Text1[indice].text();
        if (testo.isEmpty())
            continue;
        int i = indice;
        QString N;
        if (i > 99) {
            i -= kNegato;
            N = QStringLiteral("NOT ");
        }
        const vb::GridColumn &colonna = TDBGrid1->Columns(i);
        descr += QStringLiteral(" - ") + colonna.Caption() + QStringLiteral(" ") + testo;
        const QString F = colonna.DataField();
        const int T = tipoCampo(Data1, F);
        if (T == db::dbText) {
            const QString modello = SSCheck1->isChecked() ? QStringLiteral("*") + vb::LikeEscape(testo) + QStringLiteral("*")
                                                          : vb::LikeEscape(testo) + QStringLiteral("*");
            C += QStringLiteral(" and ") + N + F + QStringLiteral(" LIKE ") + vb::SqlQuote(modello);
        }
        if (T == db::dbDate && testo.size() >= 8 && vb::IsDateDMY(testo))
            C += QStringLiteral(" and ") + N + F + QStringLiteral(" = datevalue(") + vb::SqlQuote(testo) +
                 QStringLiteral(")");
        if (T == db::dbLong)
            C += QStringLiteral(" and ") + N + F + QStringLiteral(" = ") + vb::Str(vb::Val(testo));
    }

    // Entry date of structure cards
    QDate ingresso;
    if (vb::ParseDMY(Bdata->text(), ingresso))
        C += QStringLiteral("and dataing ") + SegnoX->text() + QStringLiteral(" datevalue(\"") +
             vb::FormatDMY(ingresso) + QStringLiteral("\") and tipo = 1");

    // Council
    if (TEXT17->currentIndex() > 0) {
        const QString K = TEXT17->currentText();
        descr += QStringLiteral(" - Cons.:") + K;
        const QString G = terminaConsiglio(K, SSCheck2->isChecked());
        C += G;
        FiltroCons = G;
    }

    // Code combos
    const auto indice = [this](int j) { return Combo1[j].currentIndex(); };
    if (indice(0) == 1)
        C += QStringLiteral(" and SESSO =\"H\"");
    else if (indice(0) == 2)
        C += QStringLiteral(" and SESSO =\"M\"");
    if (indice(1) > 0)
        C += QStringLiteral(" and tipo =") + vb::Str(indice(1));
    if (indice(2) > 0)
        C += QStringLiteral(" and LIVELLO =") + vb::Str(indice(2)) + QStringLiteral(" AND TIPO = 1");
    if (indice(3) > 0)
        C += QStringLiteral(" and SETTORE =") + vb::Str(indice(3)) + QStringLiteral(" AND TIPO = 1");
    if (indice(4) > 0)
        C += QStringLiteral(" and OCCUPAZIONE =") + vb::Str(indice(4));
    if (indice(5) > 0)
        C += QStringLiteral(" and PROVENIENZA =") + vb::Str(indice(5));
    if (indice(6) > 0)
        C += QStringLiteral(" and PAESE =") + vb::Str(indice(6));
    for (int j = 0; j <= 6; ++j)
        if (indice(j) > 0)
            descr += QStringLiteral(" - ") + Label1[j].text() + QStringLiteral(" ") + Combo1[j].currentText();

    // Custom filter
    const QString primaDidascalia = Command3->text();
    const QPalette primaTavolozza = Command3->palette();
    if (!FiltroPers.isEmpty()) {
        C += QStringLiteral(" and(") + FiltroPers + QStringLiteral(")");
        Command3->setText(msTesto[4].text());
        vb::setForeColor(Command3, QColor(0, 255, 0));
    } else {
        Command3->setText(msTesto[5].text());
        vb::setForeColor(Command3, QColor(255, 0, 0));
    }

    if (!descr.isEmpty())
        descr = descr.mid(2);
    DescrFiltro = descr;
    CondFiltro = C;

    const QString primaFonte = Data1->recordSource();
    bool preso = true;  // the list shows the query asked
    try {
        aggiornaControllato(QStringLiteral("select * from SCHEDAP where (id <> 0") + C + QStringLiteral(")") + IDinc +
                            ordine);
    } catch (const std::exception &e) {
        // The engine refused the query: say so, and go back to the list shown before, so that the shared
        // filter texts still describe what the grid shows.
        const auto *errore = dynamic_cast<const VbError *>(&e);
        const QString motivo = errore ? errore->description() : QString::fromUtf8(e.what());
        const QString avviso = Lingue::tradotto(QStringLiteral("Il filtro non può essere applicato:"));
        vb::MsgBox(avviso + QStringLiteral("\r") + motivo, vb::vbExclamation, msTesto[0].text());
        // The rows could not be read now (another copy holds the archive, or the user stopped the wait):
        // the list shown before is still there, with its rows, and the custom condition stays for the
        // next try; nothing is read again.
        if (errore && errore->number() == 3218 && !Data1->recordset().isNull()) {
            Command3->setText(primaDidascalia);
            Command3->setPalette(primaTavolozza);
            CondFiltro = primaCond;
            DescrFiltro = primaDescr;
            FiltroCons = primaCons;
            return false;
        }
        if (!FiltroPers.isEmpty()) {
            // A refused custom condition goes, once: the list is built again from the bar alone, and the
            // button and the grid say the same.
            FiltroPers.clear();
            DescrFiltroPers.clear();
            return filtro(IDinc);
        }
        Data1->setRecordSource(primaFonte);
        Command3->setText(primaDidascalia);
        Command3->setPalette(primaTavolozza);
        if (tryStep([this] { aggiornaControllato(); })) {
            CondFiltro = primaCond;
            DescrFiltro = primaDescr;
            FiltroCons = primaCons;
        } else {
            CondFiltro.clear();
            DescrFiltro.clear();
            FiltroCons.clear();
        }
        preso = false;
    }

    if (IDinc.isEmpty())
        Scheda::unload();
    return preso;
}

void Lista::Filtri_TX()
{
    for (int i = 0; i < TDBGrid1->Columns().Count(); ++i) {
        tryStep([&] {
            const vb::GridColumn &c = TDBGrid1->Columns(i);
            QLineEdit &t = Text1[i];
            const int sinistra = c.Left();
            t.setGeometry(TDBGrid1->x() + vb::twipsToPixelsX(sinistra), t.y(), vb::twipsToPixelsX(c.Width()),
                          t.height());
            t.setVisible(sinistra != 0 && c.Visible());
            QLineEdit &n = Text1[i + kNegato];
            n.setGeometry(t.x(), t.y() + t.height(), t.width(), t.height());
            n.setVisible(t.isVisibleTo(this));
            vb::setForeColor(&n, QColor(255, 0, 0));
            vb::setForeColor(&t, QColor(128, 128, 0));
        });
    }
}

// ---- events of the bar ----------------------------------------------------------------------------

bool Lista::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *box = qobject_cast<QLineEdit *>(watched);
        if (box && Text1.at(box->property("vbIndex").toInt()) == box) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->text() == QLatin1String("\""))
                return true;  // a typed double quote is discarded
            if (vb::vbKeyCode(key) == 27)
                Scheda::unload();
        }
    }
    return vb::Form::eventFilter(watched, event);
}

void Lista::Text1_Change(int Index)
{
    Q_UNUSED(Index);
    filtro();
}

void Lista::SSCheck1_Click() { filtro(); }
void Lista::SSCheck2_Click() { filtro(); }
void Lista::TEXT17_Click() { filtro(); }
void Lista::Bdata_Change() { filtro(); }

void Lista::Combo1_Click(int Index)
{
    Q_UNUSED(Index);
    // Level, sector and entry date are not offered for adherents.
    if (Combo1.exists(1) && Combo1[1].currentIndex() == 2) {
        Combo1[2].setCurrentIndex(0);
        Combo1[3].setCurrentIndex(0);
        Bdata->clear();
        Combo1[2].setEnabled(false);
        Combo1[3].setEnabled(false);
        Bdata->setEnabled(false);
    } else {
        if (Combo1.exists(2))
            Combo1[2].setEnabled(true);
        if (Combo1.exists(3))
            Combo1[3].setEnabled(true);
        Bdata->setEnabled(true);
    }
    filtro();
}

void Lista::SegnoX_Click()
{
    static const char *ciclo[][2] = {{"=", "<"}, {"<", "<="}, {"<=", ">"}, {">", ">="}, {">=", "="}};
    const QString ora = SegnoX->text();
    for (const auto &passo : ciclo) {
        if (ora == QLatin1String(passo[0])) {
            SegnoX->setText(QLatin1String(passo[1]));
            break;
        }
    }
    if (vb::IsDateDMY(Bdata->text()))
        filtro();
}

void Lista::Command1_Click()
{
    FiltroPers.clear();
    DescrFiltroPers.clear();
    FiltroAbilitato = false;
    Label3->hide();
    NUVEp->show();
    for (int i : Text1.indices())
        Text1[i].clear();
    for (int j = 0; j <= 6; ++j)
        Combo1[j].setCurrentIndex(0);
    TEXT17->setCurrentIndex(0);
    FiltroAbilitato = true;
    Bdata->clear();
    filtro();
}

void Lista::Command2_Click()
{
    tryStep([this] { carica_consigli(Data1->databaseName()); });
    riempiConsigli();
}

void Lista::riempiConsigli()
{
    const QSignalBlocker quiet(TEXT17);
    TEXT17->clear();
    TEXT17->addItem(QStringLiteral("(Tutti)"));
    for (int k = 1; k <= NumConsigli; ++k)
        TEXT17->addItem(Consigli[k]);
    TEXT17->setCurrentIndex(-1);
}

void Lista::Command3_Click()
{
    alzaScheda();
    if (!FiltroPers.isEmpty()) {
        FiltroPers.clear();
        DescrFiltroPers.clear();
    } else {
        FiltroP::instance().Show(vb::vbModal);
    }
    filtro();
}
