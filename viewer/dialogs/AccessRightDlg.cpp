/*
 * Shows two access rights of a group as check boxes. The members carry the data both ways:
 * OnInitDialog copies them into the controls, so they must be set before it runs, and OnOK copies
 * the boxes back.
 */
#include "viewer/dialogs/AccessRightDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "viewer/dialogs/WidgetText.h"

CAccessRightDlg::CAccessRightDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("アクセス権変更"));
    auto* group = new QGroupBox(this);
    group->setObjectName(ControlName(IDC_GROUP));
    auto* checks = new QVBoxLayout(group);
    checks->addWidget(MakeCheck(IDC_AGENT_CONTROL, QStringLiteral("スケジュール設定可能(&S)")));
    checks->addWidget(MakeCheck(IDC_SYSTEM_CHANGE, QStringLiteral("システム設定変更可能(&G)")));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(MakeOkCancel());
}

void CAccessRightDlg::OnInitDialog() {
    Control<QGroupBox>(IDC_GROUP)->setTitle(QStringFromCp932(m_groupName));
    SetChecked(IDC_AGENT_CONTROL, m_agentControl);
    SetChecked(IDC_SYSTEM_CHANGE, m_systemChange);
}

// Until this runs the flags keep their old values, whatever was ticked; it accepts every
// combination.
bool CAccessRightDlg::OnOK() {
    m_agentControl = IsChecked(IDC_AGENT_CONTROL);
    m_systemChange = IsChecked(IDC_SYSTEM_CHANGE);
    return true;
}
