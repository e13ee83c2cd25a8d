// The council-code box shared by the card, the registers and the structure history: leaving it with a
// malformed code flashes a red "ERRORE!!!", keeps the focus in it, and empties it or shows the code again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "common/CasellaCodice.h"

TEST(CasellaCodice, LeavingAMalformedCodeFlashesAndEmptiesOrPutsItBack)
{
    struct Caso {
        const char *nome;
        bool combo;                // an editable combo (card, registers) or a text box (structure history)
        CasellaCodice::Dopo dopo;
        QString codice;
        bool errore;
        QString resta;             // what the box holds afterwards
    };
    const Caso casi[] = {
        {"card, malformed", true, CasellaCodice::Dopo::Svuota, QStringLiteral("1A-ROMA"), true, QString()},
        {"register, malformed", true, CasellaCodice::Dopo::Rimetti, QStringLiteral("ROMA--"), true, QStringLiteral("ROMA--")},
        {"history, malformed", false, CasellaCodice::Dopo::Rimetti, QStringLiteral("5--AB"), true, QStringLiteral("5--AB")},
        {"card, valid", true, CasellaCodice::Dopo::Svuota, QStringLiteral("1-ROMA"), false, QStringLiteral("1-ROMA")},
        {"history, empty", false, CasellaCodice::Dopo::Rimetti, QString(), false, QString()},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        QWidget finestra;
        auto *strato = new QVBoxLayout(&finestra);
        QWidget *box = nullptr;
        QLineEdit *testo = nullptr;
        if (c.combo) {
            auto *combo = new QComboBox(&finestra);
            combo->setEditable(true);
            new CasellaCodice(combo, c.dopo);
            box = combo;
            testo = combo->lineEdit();
        } else {
            testo = new QLineEdit(&finestra);
            new CasellaCodice(testo, c.dopo);
            box = testo;
        }
        auto *altro = new QLineEdit(&finestra);
        strato->addWidget(box);
        strato->addWidget(altro);
        finestra.show();
        QApplication::setActiveWindow(&finestra);
        box->setFocus();
        testo->setText(c.codice);

        QList<std::pair<QString, QColor>> visti;
        QObject::connect(testo, &QLineEdit::textChanged, testo, [&](const QString &t) {
            visti.append({t, box->palette().color(QPalette::Text)});
        });
        altro->setFocus();  // the user leaves the box
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();

        EXPECT_EQ(visti.contains({QStringLiteral("ERRORE!!!"), QColor(255, 0, 0)}), c.errore);
        EXPECT_EQ(testo->text(), c.resta);
        EXPECT_EQ(QApplication::focusWidget() == altro, !c.errore);
        if (c.errore)
            EXPECT_EQ(box->palette().color(QPalette::Text), QColor(0, 0, 0));
    }
}
