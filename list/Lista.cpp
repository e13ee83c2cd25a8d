#include "list/Lista.h"

Lista::Lista()
{
    setObjectName(QStringLiteral("Lista"));
}

int Lista::colonnaID() const { return 20; }
void Lista::Form_Load() {}
void Lista::Form_Activate() {}
void Lista::Form_Resize() {}
void Lista::carica_I() {}
void Lista::salva_I() {}
void Lista::Data_refresh() {}
void Lista::filtro(const QString &) {}
void Lista::Filtri_TX() {}
void Lista::TDBGrid1_Click() {}
void Lista::multiCAnce() {}
void Lista::multiSelzione() {}
void Lista::Command1_Click() {}
void Lista::Command2_Click() {}
void Lista::Command3_Click() {}
void Lista::Command4_Click() {}
void Lista::SegnoX_Click() {}
void Lista::TAscheda_Click() {}
void Lista::SSCommand1_Click() {}
void Lista::SSCommand2_Click() {}
void Lista::SSCommand3_Click() {}
void Lista::SSCommand4_Click() {}
void Lista::SSCommand5_Click() {}
void Lista::SSCommand6_Click() {}
void Lista::SSCommand7_Click() {}
void Lista::SSCommand8_Click() {}
void Lista::Stat_Click() {}
void Lista::Text1_Change(int) {}
void Lista::Combo1_Click(int) {}
void Lista::TEXT17_Click() {}
void Lista::SSCheck1_Click() {}
void Lista::SSCheck2_Click() {}
void Lista::Bdata_Change() {}
void Lista::TDBGrid1_KeyDown(int, int) {}
void Lista::TDBGrid1_HeadClick(int) {}
void Lista::TDBGrid1_PostEvent(int) {}
void Lista::Data1_Reposition() {}
void Lista::Form_Unload(bool &) {}
void Lista::resizeEvent(QResizeEvent *) {}
void Lista::keyPressEvent(QKeyEvent *) {}
bool Lista::eventFilter(QObject *, QEvent *) { return false; }
void Lista::mostraScheda() {}
void Lista::caricaScheda() {}
void Lista::alzaScheda() {}
bool Lista::listaVuota() const { return true; }
void Lista::aggiornaControllato() {}
