#pragma once
// The census view: the rows of tempz.mdb's `dati` in a read-only grid (counts per level 3 to 7, their
// total and the same figures as percentages), section heads in a style of their own. A double-click on
// a counted row shows its cards in the list (drill-down), "Excel" writes the census workbook, "Fine"
// gives the list its own filter back and closes the view. Shown modeless by the census run; while it is
// loaded its data control holds tempz.mdb open.
#include <QLabel>
#include <QPushButton>

#include "platform/db/datacontrol.h"
#include "platform/forms/forms.h"
#include "platform/forms/grid.h"

class Vdati : public vb::Form, public vb::DefaultInstance<Vdati>
{
    Q_OBJECT
public:
    Vdati();

    vb::DataGrid *TDBGrid1;   // the census rows, 13 columns
    db::DataControl *Data1;   // tempz.mdb, "select * from dati"
    QPushButton *Command1;    // "Excel"
    QPushButton *Command2;    // "Fine"
    QWidget *baseX;           // frame of the filter description, shown only when there is one
    QLabel *Detto;            // the list's filter description
    QLabel *Label1;           // hidden: the font of the head rows (Arial, bold, 10 points)

    // The style of the head rows ("ItemSelected"): yellow ground, blue text, Label1's font.
    vb::DataGrid::RowStyle ItemSelected;

public slots:
    void Command1_Click();
    void Command2_Click();
    void TDBGrid1_DblClick();
    void TDBGrid1_PostEvent(int MsgId);

protected:
    void Form_Load() override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Form_Resize();
    void allargaColonne();
    void TDBGrid1_FetchRowStyle(qint64 bookmark, vb::DataGrid::RowStyle &RowStyle);
};
