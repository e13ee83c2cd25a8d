/*
 * Dialog that gives the council shown in TotStru a new code. Text1_Change keeps Conferma enabled
 * only while codice_valido accepts the typed code. Command1_Click first rejects a code already in
 * use, then rewrites the council's liste rows and its testa row inside one transaction. If that
 * fails, the grid reloads and returns to the old council. If it succeeds, the grid moves to the
 * new code, TotStru's combo reloads and the dialog closes.
 */
#include "history/VAcons.h"

#include <QKeyEvent>

#include "history/TotStru.h"
#include "history/maiuscole.h"
#include "platform/db/transaction.h"
#include "platform/forms/controls.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"

VAcons::VAcons()
{
    setObjectName(QStringLiteral("VAcons"));
    setCaption(QStringLiteral("Varia Consiglio..."));
    setFixedSize(340, 130);

    Label2 = vb::placeLabel(this, "Label2", QStringLiteral("Sostituisci:"), QRect(10, 12, 90, 24));
    Label1 = vb::placeLabel(this, "Label1", QString(), QRect(104, 12, 226, 24));
    vb::setKeepTexts(Label1);
    Label3 = vb::placeLabel(this, "Label3", QStringLiteral("Con:"), QRect(10, 48, 90, 24));
    Text1 = vb::placeControl<QLineEdit>(this, "Text1", QRect(104, 46, 226, 26));
    vb::setKeepTexts(Text1);
    Command2 = vb::placeButton(this, "Command2", QStringLiteral("Annulla"), QRect(10, 90, 100, 28));
    Command1 = vb::placeButton(this, "Command1", QStringLiteral("Conferma"), QRect(230, 90, 100, 28));
    // Starts disabled because Text1 starts empty.
    Command1->setEnabled(false);
    Command1->setDefault(true);
    vb::setCancel(Command2);
    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("ATTENZIONE")}, {1, QStringLiteral("Consiglio Già inserito!")}});

    // Lets eventFilter turn each typed letter into a capital before the line edit inserts it.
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
    // Nothing happens when no TotStru form is open or the text is not a valid code.
    if (!t || !Globali::codice_valido(Text1->text()))
        return;
    const QString criterio = QStringLiteral("consiglio = ") + vb::SqlQuote(Text1->text());
    bool esiste = false;
    tryStep([&] {
        // The search runs on a clone so the grid's own current row does not move, since that row
        // is rewritten below as the council row.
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
    // The code is stored in capitals, because pasted text can still hold lower case letters; the
    // key filter only converts typed keys.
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
            // The grid's current row is the council being renamed; it is written after its liste
            // rows, so both are kept or both rolled back.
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
        // refresh reloads the stored rows, so the cursor is placed again, this time by the new
        // code.
        t->Data1->refresh();
        t->Data1->recordset().findFirst(criterio);
    });
    // The combo is reloaded so it lists the new code in place of the old one.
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
