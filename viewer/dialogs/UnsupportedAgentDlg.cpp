/*
 * Lists the given names above a question and leaves the answer to the OK and Cancel buttons. The
 * names are read once, when the dialog opens.
 */
#include "viewer/dialogs/UnsupportedAgentDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "viewer/dialogs/WidgetText.h"

CUnsupportedAgentDlg::CUnsupportedAgentDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("メッセージ"));
    m_list = new QListWidget(this);
    m_list->setObjectName(ControlName(IDC_LIST));
    // Sorting makes row numbers differ from positions in m_names, so a row can't index that
    // vector.
    m_list->setSortingEnabled(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(QStringLiteral("未対応のUPSエージェントが存在します。\n処理を継続しますか？")));
    layout->addWidget(m_list);
    layout->addWidget(MakeOkCancel());
}

void CUnsupportedAgentDlg::OnInitDialog() {
    for (const std::string& name : m_names) m_list->addItem(QStringFromCp932(name));
}
