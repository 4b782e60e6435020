/*
 * Edits a copy of one user's name, password and group rights and leaves sending them to the
 * caller. OnInitDialog finds the user by the name the caller set and loads the groups into the
 * rights list. The button handlers then run one sub-dialog each, store its result in the members
 * or the rights list, and the changed flags tell the caller which parts to send. Group changes are
 * refused for the administrator in each handler as well as by disabled buttons.
 */
#include "viewer/dialogs/UserPropDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "viewer/dialogs/AccessRightDlg.h"
#include "viewer/dialogs/ChangePasswordDlg.h"
#include "viewer/dialogs/RenameUserDlg.h"
#include "viewer/dialogs/RightsListCtrl.h"
#include "viewer/dialogs/SelectGroupDlg.h"
#include "viewer/dialogs/UserListDlg.h"
#include "viewer/dialogs/WidgetText.h"

// The rights list is a child of the dialog, so Qt deletes it with the dialog; pointers from
// RightsList() are valid no longer than that.
CUserPropDlg::CUserPropDlg(UserListSource* users, QWidget* parent)
    : CVelmoDialog(parent), m_users(users), m_rightsList(new CRightsListCtrl(this)) {
    setWindowTitle(QStringLiteral("ユーザプロパティ"));

    QLineEdit* name = MakeEdit(IDC_NAME, CRenameUserDlg::kMaxName);
    // The edit only displays the name. A new one comes in through OnRenameUser, which sets m_name
    // and the changed flag together.
    name->setReadOnly(true);
    m_rightsList->setObjectName(ControlName(IDC_RIGHTS));
    m_rightsList->SetRootSource([this]() -> CTreeNode* { return m_users ? m_users->GetRootNode() : nullptr; });

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(name, 1);
    nameRow->addWidget(MakeButton(IDC_RENAME, QStringLiteral("ユーザ名変更(&U)...")));
    auto* nameHint = MakeLabel(QStringLiteral("ユーザ名を変更する場合は「ユーザ名変更」をクリックして下さい。"));
    nameHint->setWordWrap(true);
    auto* passwordRow = new QHBoxLayout;
    auto* passwordHint =
        MakeLabel(QStringLiteral("パスワードを変更する場合は「パスワード変更」をクリックして下さい。"));
    passwordHint->setWordWrap(true);
    passwordRow->addWidget(passwordHint, 1);
    passwordRow->addWidget(MakeButton(IDC_CHANGE_PASSWORD, QStringLiteral("パスワード変更(&P)...")));

    auto* groupButtons = new QHBoxLayout;
    groupButtons->addStretch(1);
    groupButtons->addWidget(MakeButton(IDC_ADD, QStringLiteral("追加(&A)...")));
    groupButtons->addWidget(MakeButton(IDC_DELETE, QStringLiteral("削除(&D)...")));
    groupButtons->addWidget(MakeButton(IDC_CHANGE, QStringLiteral("変更(&C)...")));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(nameHint);
    layout->addLayout(passwordRow);
    layout->addWidget(MakeLabel(QStringLiteral("所属するグループ(&G)"), m_rightsList));
    layout->addWidget(m_rightsList);
    layout->addLayout(groupButtons);
    layout->addWidget(MakeOkCancel());

    connect(Control<QPushButton>(IDC_RENAME), &QPushButton::clicked, this, &CUserPropDlg::OnRenameUser);
    connect(Control<QPushButton>(IDC_CHANGE_PASSWORD), &QPushButton::clicked, this, &CUserPropDlg::OnChangePassword);
    connect(Control<QPushButton>(IDC_ADD), &QPushButton::clicked, this, &CUserPropDlg::OnAdd);
    connect(Control<QPushButton>(IDC_DELETE), &QPushButton::clicked, this, &CUserPropDlg::OnDelete);
    connect(Control<QPushButton>(IDC_CHANGE), &QPushButton::clicked, this, &CUserPropDlg::OnChange);
    connect(m_rightsList, &QTreeWidget::itemSelectionChanged, this, &CUserPropDlg::OnListClick);
}

void CUserPropDlg::OnInitDialog() {
    m_rightsList->InitColumns();
    int slot = -1;
    // FindUser fills slot, so it has to run before the range tests, and the negative test has to
    // precede the cast: -1 as size_t would be a huge number. When the user isn't found, no rights
    // are loaded and the dialog still opens.
    if (m_users && m_users->FindUser(m_name, slot) && slot >= 0 &&
        static_cast<size_t>(slot) < m_users->GetUserCount()) {
        const auto at = static_cast<size_t>(slot);
        m_rightsList->SetRights(m_users->GetUserRights(at), m_users->GetUserGroups(at));
    }
    SetText(IDC_NAME, m_name);
    EnableControl(IDC_ADD, m_userNumber != kAdministrator);
    // Nothing is selected yet; OnListClick enables both buttons once a group is.
    EnableControl(IDC_DELETE, false);
    EnableControl(IDC_CHANGE, false);
    // Opened from the user list the administrator's group buttons are visible but disabled; for
    // the logged-in user's own record they are hidden.
    for (int id : {int(IDC_ADD), int(IDC_DELETE), int(IDC_CHANGE)}) Control(id)->setVisible(m_fromUserList);
}

void CUserPropDlg::OnListClick() {
    const bool enable = !m_rightsList->selectedItems().isEmpty() && m_userNumber != kAdministrator;
    EnableControl(IDC_DELETE, enable);
    EnableControl(IDC_CHANGE, enable);
}

void CUserPropDlg::OnAdd() {
    if (m_userNumber == kAdministrator) return;
    m_rightsList->EditGroups();
}

void CUserPropDlg::OnDelete() {
    if (m_userNumber == kAdministrator) return;
    // The flag is set only when a group really went, so a press without effect gives the caller
    // nothing to send.
    if (m_rightsList->RemoveSelectedGroup()) m_rightsList->m_changed = true;
}

void CUserPropDlg::OnChange() {
    if (m_userNumber == kAdministrator) return;
    const QList<QTreeWidgetItem*> selected = m_rightsList->selectedItems();
    if (selected.isEmpty()) return;
    QTreeWidgetItem* row = selected.front();
    // The row holds the group's id, the key into m_rights. The iterator found here is written
    // through below, so the map itself changes and no copy has to be stored back.
    const auto rights = m_rightsList->m_rights.find(row->data(0, Qt::UserRole).toUInt());
    if (rights == m_rightsList->m_rights.end()) return;

    CAccessRightDlg dlg(this);
    dlg.m_groupName = Cp932FromQString(row->text(0));
    // Bit 2 is the system change right and bit 4 the agent control right: a value of 6 has both, a
    // value of 2 only the first.
    const bool systemChange = (rights->second & 2) != 0;
    const bool agentControl = (rights->second & 4) != 0;
    dlg.m_systemChange = systemChange;
    dlg.m_agentControl = agentControl;
    if (dlg.DoModal() == QDialog::Accepted) {
        // Each right is compared with its value before the dialog, so OK without a change doesn't
        // set the flag. The second step works on the value the first one left, so both can change
        // at once.
        if (dlg.m_systemChange != systemChange) {
            rights->second = CSelectGroupDlg::WithSystemChange(rights->second, dlg.m_systemChange);
            m_rightsList->m_changed = true;
        }
        if (dlg.m_agentControl != agentControl) {
            rights->second = CSelectGroupDlg::WithAgentControl(rights->second, dlg.m_agentControl);
            m_rightsList->m_changed = true;
        }
    }
    // Also runs after Cancel, where it writes the text for the unchanged rights again.
    row->setText(1, CRightsListCtrl::GetRightsText(rights->second));
}

void CUserPropDlg::OnRenameUser() {
    CRenameUserDlg dlg(this);
    // The comparison is with the current m_name, which an earlier rename may have set already. The
    // flag is not cleared again: renaming A to B and back to A still counts as a change.
    if (dlg.DoModal() != QDialog::Accepted || dlg.m_name == m_name) return;
    m_name = dlg.m_name;
    SetText(IDC_NAME, m_name);
    m_nameChanged = true;
}

void CUserPropDlg::OnChangePassword() {
    CChangePasswordDlg dlg(this);
    // Entering the password the user already has counts as no change, so the caller doesn't send
    // it.
    if (dlg.DoModal() != QDialog::Accepted || dlg.m_password == m_password) return;
    m_password = dlg.m_password;
    m_passwordChanged = true;
}
