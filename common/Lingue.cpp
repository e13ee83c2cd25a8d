#include "common/Lingue.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSet>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "platform/runtime/ansi.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"

namespace Lingue {

namespace {

// With the base language, or none, the program's own texts are shown.
bool lingua_base(const QString &percorso)
{
    return percorso.isEmpty() || vb::LCase(percorso).contains(QStringLiteral("italiano.mdb"));
}

// Drops trailing CR, LF and the ellipsis (code 133 of the ANSI page).
QString senza_code(QString testo)
{
    while (!testo.isEmpty()) {
        const int c = vb::AnsiCode(testo.back());
        if (c == 13 || c == 10 || c == 133)
            testo.chop(1);
        else
            break;
    }
    return testo;
}

}  // namespace

QString traduci_testo(const QString &testo)
{
    const QString &file = Globali::FileLingua;
    if (lingua_base(file) || testo.size() <= 2)
        return testo;

    db::Database d = db::openDatabase(file);
    QString risultato;
    try {
        const qsizetype l = testo.size();
        const qsizetype n = std::min<qsizetype>(l - 1, 255);
        // A row matches when its text agrees with ours, ignoring case, in all characters but the last
        // and is not longer: "Cognome:" is answered by a row holding "Cognome".
        const QString sql = QStringLiteral("select * from lingua where ") + QStringLiteral("ucase(Mid(italiano, 1, ")
                            + vb::Str(n) + QStringLiteral(")) = ") + vb::SqlQuote(vb::UCase(testo.left(n)))
                            + QStringLiteral(" and len(italiano) <=") + vb::Str(l);
        db::Recordset rs = d.openRecordset(sql);
        if (rs.eof()) {
            rs.addNew();
            rs.setValue(QStringLiteral("Italiano"), testo);
            rs.setValue(QStringLiteral("cerca"), testo.left(30));
            rs.setValue(QStringLiteral("Traduzione"), testo);
            rs.update();
            risultato = testo;
        } else {
            const QVariant t = rs.value(QStringLiteral("Traduzione"));
            risultato = t.isNull() ? QString() : t.toString();
            // A row not translated yet (no translation, or nothing but line ends) shows the text itself.
            if (senza_code(risultato).isEmpty())
                risultato = testo;
        }
        rs.close();
    } catch (...) {
        tryStep([&] { d.close(); });
        throw;
    }
    d.close();
    return senza_code(risultato);
}

void crea_lingua(const QString &percorso)
{
    // A language database the program holds open is not replaced under it.
    if (vb::FileInUse(percorso))
        vb::Raise(vb::ErrPermissionDenied);
    // Made beside the path and swapped in: a stop halfway leaves the old file or the new one, never none.
    vb::SwapFile nuovo(percorso, vb::SwapFile::Noted);
    // As private as the language file it replaces from its first byte, its journal too.
    db::Database d = db::createDatabase(nuovo, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
    db::ClosedOnExit chiudi(d);
    db::TableDef t(QStringLiteral("lingua"));
    t.appendField(db::createField(QStringLiteral("Italiano"), db::dbMemo));
    t.appendField(db::createField(QStringLiteral("Traduzione"), db::dbMemo));
    t.appendField(db::createField(QStringLiteral("cerca"), db::dbText, 30));
    d.appendTableDef(t);
    tryStep([&] {
        db::TableDef tt = d.tableDef(QStringLiteral("lingua"));
        for (int i = 0; i < tt.fieldCount(); ++i)
            tryStep([&] { tt.setAllowZeroLength(i, true); });
    });
    d.close();
    nuovo.commit();
}

namespace {

// Walks a form's controls and menu items in a stable order (children in creation order, menus where
// they are met) and translates the texts of each one that does not keep them.
class Traduttore
{
public:
    // The controls of a form (not the form itself).
    void form(QWidget *f)
    {
        m_visti.insert(f);
        figli(f);
    }
    void voce(QAction *a);

private:
    void controllo(QWidget *w);
    void testi(QWidget *w);
    void figli(QWidget *w);
    void menu(QMenu *m);
    static void passo(const std::function<void()> &f) { tryStep(f); }
    // Looks a text up and writes the translation back only when it differs (a label showing a picture
    // keeps it, a header left to its model stays so).
    template <class Get, class Set>
    static void traduci(Get get, Set set)
    {
        tryStep([&] {
            const QString prima = get();
            const QString dopo = traduci_testo(prima);
            if (dopo != prima)
                set(dopo);
        });
    }

    QSet<QObject *> m_visti;
};

void Traduttore::voce(QAction *a)
{
    if (!a || m_visti.contains(a))
        return;
    m_visti.insert(a);
    if (vb::keepsTexts(a) || (a->menu() && vb::keepsTexts(a->menu())))
        return;
    // Menu items have captions only; a menu's title is the caption of its item.
    if (!a->isSeparator())
        traduci([&] { return a->text(); }, [&](const QString &t) { a->setText(t); });
    if (QMenu *sotto = a->menu())
        menu(sotto);
}

void Traduttore::menu(QMenu *m)
{
    if (!m || m_visti.contains(m))
        return;
    m_visti.insert(m);
    if (vb::keepsTexts(m))
        return;
    for (QAction *a : m->actions())
        voce(a);
}

void Traduttore::controllo(QWidget *w)
{
    if (!w || m_visti.contains(w))
        return;
    if (auto *m = qobject_cast<QMenu *>(w)) {
        // A menu met as a control (a popup menu of the form): its title, then its items.
        voce(m->menuAction());
        menu(m);
        return;
    }
    m_visti.insert(w);
    if (!vb::keepsTexts(w))
        testi(w);
    // Items and menus of menu bars and tool bars.
    if (qobject_cast<QMenuBar *>(w) || qobject_cast<QToolBar *>(w)) {
        for (QAction *a : w->actions())
            voce(a);
    }
    figli(w);
}

void Traduttore::figli(QWidget *w)
{
    // Controls built of inner widgets (text boxes, lists, grids, spin boxes, combos) hold no controls of
    // their own; a scroll area holds those of the widget it scrolls.
    if (auto *sa = qobject_cast<QScrollArea *>(w)) {
        controllo(sa->widget());
        return;
    }
    if (qobject_cast<QAbstractScrollArea *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w)
        || qobject_cast<QLineEdit *>(w))
        return;
    for (QObject *o : w->children()) {
        auto *c = qobject_cast<QWidget *>(o);
        if (!c)
            continue;
        if (qobject_cast<QMenu *>(c)) {
            controllo(c);
            continue;
        }
        // Other windows translate themselves.
        if (c->isWindow())
            continue;
        controllo(c);
    }
}

void Traduttore::testi(QWidget *w)
{
    // Tooltip.
    const QString tip = w->toolTip();
    if (!tip.isEmpty())
        traduci([&] { return tip; }, [&](const QString &t) { w->setToolTip(t); });

    // Caption. A tool button showing a menu item takes its caption from the item.
    if (auto *tb = qobject_cast<QToolButton *>(w); tb && tb->defaultAction()) {
        voce(tb->defaultAction());
    } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        traduci([&] { return b->text(); }, [&](const QString &t) { b->setText(t); });
    } else if (auto *l = qobject_cast<QLabel *>(w)) {
        traduci([&] { return l->text(); }, [&](const QString &t) { l->setText(t); });
    } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
        traduci([&] { return g->title(); }, [&](const QString &t) { g->setTitle(t); });
    }

    // Grid column headings.
    if (auto *g = qobject_cast<vb::DataGrid *>(w)) {
        int n = -1;
        passo([&] { n = g->Columns().Count(); });
        for (int i = 0; i < n; ++i)
            traduci([&] { return g->Columns(i).Caption(); }, [&](const QString &t) { g->Columns(i).setCaption(t); });
    } else if (qobject_cast<QTableView *>(w) || qobject_cast<QTreeView *>(w)) {
        QAbstractItemModel *m = static_cast<QAbstractItemView *>(w)->model();
        const int n = m ? m->columnCount() : -1;
        for (int i = 0; i < n; ++i)
            traduci([&] { return m->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(); },
                    [&](const QString &t) { m->setHeaderData(i, Qt::Horizontal, t, Qt::DisplayRole); });
    }

    // List items.
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        for (int i = 0; i < c->count(); ++i)
            traduci([&] { return c->itemText(i); }, [&](const QString &t) { c->setItemText(i, t); });
    } else if (auto *lw = qobject_cast<QListWidget *>(w)) {
        for (int i = 0; i < lw->count(); ++i)
            traduci([&] { return lw->item(i)->text(); }, [&](const QString &t) { lw->item(i)->setText(t); });
    }
}

}  // namespace

void traduci_form(QWidget *form, const QString &percorso)
{
    if (!form || lingua_base(percorso))
        return;
    if (!vb::FileExists(percorso))
        crea_lingua(percorso);
    if (!vb::keepsCaption(form))
        form->setWindowTitle(traduci_testo(form->windowTitle()));

    Traduttore t;
    // Items added to the form itself (shortcuts, context items) and the menus of a main window come
    // with the controls: its menu bar is one of its children.
    t.form(form);
    for (QAction *a : form->actions())
        t.voce(a);
}

QString tradotto(const QString &testo)
{
    QString t = testo;
    tryStep([&] { t = traduci_testo(testo); });
    return t;
}

}  // namespace Lingue
