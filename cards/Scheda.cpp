#include "cards/Scheda.h"

#include "list/Lista.h"
#include "platform/files.h"
#include "platform/forms_util.h"
#include "platform/vb.h"
#include "shell/Globali.h"
#include "shell/Lingue.h"

Scheda::Scheda()
{
    setObjectName(QStringLiteral("Scheda"));
    setWindowTitle(QStringLiteral("Particolare della Scheda."));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    resize(544, 390);
    auto *t = new QLineEdit(this);
    t->setGeometry(20, 40, 200, 24);
    Text1.add(0, t);
    Messaggio = new QLabel(this);
    Messaggio->setObjectName(QStringLiteral("Messaggio"));
    Messaggio->setGeometry(20, 340, 500, 24);
}

void Scheda::Form_Load()
{
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
    tryStep([this] {
        const QStringList righe = vb::ReadAnsiLines(vb::AppFile(QStringLiteral("scheda.cfg")));
        if (righe.size() >= 2)
            move(vb::twipsToPixelsX(vb::Val(righe.at(1))), vb::twipsToPixelsY(vb::Val(righe.at(0))));
    });
}

void Scheda::carica_Dati()
{
    NuovaScheda = false;
    idScheda = QVariant();
    Text1[0].clear();
    if (Lista *lista = Lista::existing()) {
        tryStep([&] {
            db::Recordset rs = lista->Data1->recordset();
            idScheda = rs.value(QStringLiteral("id"));
            Text1[0].setText(rs.value(QStringLiteral("Cognome")).toString());
            TipoScheda = rs.value(QStringLiteral("tipo")).toInt() == 2 ? 2 : 1;
        });
    }
    Globali::SchedaModificata = false;
}

void Scheda::Aggiungi_Click()
{
    NuovaScheda = true;
    idScheda = QVariant();
    Text1[0].clear();
}

void Scheda::Command2_Click()
{
    TipoScheda = TipoScheda == 1 ? 2 : 1;
    Globali::SchedaModificata = true;
}

void Scheda::Form_Unload(bool &cancel)
{
    tryStep([this] {
        const QPoint p = pos();
        vb::WriteAnsiLines(vb::AppFile(QStringLiteral("scheda.cfg")),
                           {vb::Str(vb::pixelsToTwipsY(p.y())), vb::Str(vb::pixelsToTwipsX(p.x()))});
    });
    if (Globali::SchedaModificata) {
        Messaggio->setText(QStringLiteral("Scegli 'ANNULLA'  o  'CONFERMA'!"));
        setFocus();
        cancel = true;
    }
}
