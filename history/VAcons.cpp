#include "history/VAcons.h"

#include <QKeyEvent>

#include "history/TotStru.h"
#include "history/maiuscole.h"
#include "platform/db/transaction.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "shell/Globali.h"
#include "shell/Lingue.h"

VAcons::VAcons()
{
    setObjectName(QStringLiteral("VAcons"));
    setCaption(QStringLiteral("Varia Consiglio..."));
    setFixedSize(340, 130);

    auto etichetta = [this](const char *nome, const QString &testo, const QRect &r) {
        auto *l = new QLabel(testo, this);
        l->setObjectName(QLatin1String(nome));
        l->setGeometry(r);
        return l;
    };
    Label2 = etichetta("Label2", QStringLiteral("Sostituisci:"), QRect(10, 12, 90, 24));
    Label1 = etichetta("Label1", QString(), QRect(104, 12, 226, 24));
    vb::setKeepTexts(Label1);
    Label3 = etichetta("Label3", QStringLiteral("Con:"), QRect(10, 48, 90, 24));
    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(104, 46, 226, 26);
    vb::setKeepTexts(Text1);
    Command2 = new QPushButton(QStringLiteral("Annulla"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(10, 90, 100, 28);
    Command1 = new QPushButton(QStringLiteral("Conferma"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(230, 90, 100, 28);
    Command1->setEnabled(false);
    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("ATTENZIONE")}, {1, QStringLiteral("Consiglio Già inserito!")}});

    Text1->installEventFilter(this);
    connect(Text1, &QLineEdit::textChanged, this, &VAcons::Text1_Change);
    connect(Command1, &QPushButton::clicked, this, &VAcons::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &VAcons::Command2_Click);
}

void VAcons::Form_Load()
{
    vb::centreOnScreen(this);
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}

void VAcons::Text1_Change()
{
    Command1->setEnabled(Globali::codice_valido(Text1->text()));
}

void VAcons::Command1_Click()
{
    TotStru *t = TotStru::existing();
    if (!t || !Globali::codice_valido(Text1->text()))
        return;
    const QString criterio = QStringLiteral("consiglio = ") + vb::SqlQuote(Text1->text());
    bool esiste = false;
    tryStep([&] {
        db::Recordset copia = t->Data1->recordset().clone();
        copia.findFirst(criterio);
        esiste = !copia.noMatch();
    });
    if (esiste) {
        vb::MsgBox(msTesto[1].text(), vb::vbOKOnly, msTesto[0].text());
        return;
    }

    // The quarter rows first, then the council row: all of them or none.
    const QString vecchio = t->consiglioCorrente();
    const QString nuovo = vb::UCase(Text1->text());
    try {
        db::inTransaction(t->Data1->database(), [&] {
            db::Recordset righe = t->Data1->database().openRecordset(
                QStringLiteral("select * from liste where consiglio =") + vb::SqlQuote(vecchio) +
                QStringLiteral(" Order By data"));
            for (; !righe.eof(); righe.moveNext()) {
                righe.edit();
                righe.setValue(QStringLiteral("consiglio"), nuovo);
                righe.update();
            }
            righe.close();
            db::Recordset testa = t->Data1->recordset();
            testa.edit();
            testa.setValue(QStringLiteral("consiglio"), nuovo);
            testa.update();
        });
    } catch (const std::exception &e) {
        vb::ShowError(e);
        // The council grid shows the stored rows again, on the same council.
        tryStep([&] {
            t->Data1->refresh();
            t->Data1->recordset().findFirst(QStringLiteral("consiglio = ") + vb::SqlQuote(vecchio));
        });
        return;
    }
    tryStep([&] {
        t->Data1->refresh();
        t->Data1->recordset().findFirst(criterio);
    });
    t->carica_la_combo();
    Unload();
}

void VAcons::Command2_Click()
{
    Unload();
}

bool VAcons::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Text1 && event->type() == QEvent::KeyPress && scriviMaiuscolo(Text1, static_cast<QKeyEvent *>(event)))
        return true;
    return vb::Form::eventFilter(watched, event);
}
