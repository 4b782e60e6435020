/*
 * Collects the name, password and groups of a new user. The group buttons act directly on the
 * rights list control, so this class only lays it out and sets up its columns. OnOK copies the
 * name and both password fields into members, then checks them.
 */
#include "viewer/dialogs/NewUserDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/dialogs/RightsListCtrl.h"
#include "viewer/dialogs/UserNameEdit.h"
#include "viewer/dialogs/UserNameRules.h"

namespace {

constexpr uint32_t IDS_PASSWORDS_DIFFER = 62515;

}  // namespace

// The name field is a CUserNameEdit put through SetupEdit, while the two password fields come from
// MakeEdit with the same length limit, so a password that fits the first field also fits its
// confirmation.
CNewUserDlg::CNewUserDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("新規ユーザ登録"));

    QLineEdit* name = SetupEdit(new CUserNameEdit(this), IDC_NAME, kMaxName);
    QLineEdit* password = MakeEdit(IDC_PASSWORD, kMaxPassword, true);
    QLineEdit* confirm = MakeEdit(IDC_CONFIRM, kMaxPassword, true);
    m_rightsList = new CRightsListCtrl(this);
    m_rightsList->setObjectName(ControlName(IDC_RIGHTS));
    QPushButton* add = MakeButton(IDC_ADD, QStringLiteral("追加(&A)"));
    QPushButton* remove = MakeButton(IDC_DELETE, QStringLiteral("削除(&D)"));

    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(QStringLiteral("ユーザ名(&N):"), name), 0, 0);
    grid->addWidget(name, 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("パスワード(&P):"), password), 1, 0);
    grid->addWidget(password, 1, 1);
    grid->addWidget(MakeLabel(QStringLiteral("パスワードの確認入力(&C):"), confirm), 2, 0);
    grid->addWidget(confirm, 2, 1);

    auto* groupButtons = new QHBoxLayout;
    groupButtons->addStretch(1);
    groupButtons->addWidget(add);
    groupButtons->addWidget(remove);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(MakeLabel(QStringLiteral("所属するグループ(&G)"), m_rightsList));
    layout->addWidget(m_rightsList);
    layout->addLayout(groupButtons);
    layout->addWidget(MakeOkCancel(QStringLiteral("作成"), QStringLiteral("閉じる")));

    connect(add, &QPushButton::clicked, m_rightsList, &CRightsListCtrl::EditGroups);
    connect(remove, &QPushButton::clicked, m_rightsList, &CRightsListCtrl::RemoveSelectedGroup);
}

void CNewUserDlg::OnInitDialog() { m_rightsList->InitColumns(); }

// The members are filled before the checks, so after a refusal they hold the rejected input; they
// count only when this returns true. The name is checked before the passwords, so with both wrong
// only the name's message appears.
bool CNewUserDlg::OnOK() {
    m_name = GetText(IDC_NAME);
    m_password = GetText(IDC_PASSWORD);
    m_confirm = GetText(IDC_CONFIRM);
    // CheckUserName returns 0 for an accepted name, otherwise the id of the message to show.
    if (const uint32_t refusal = CheckUserName(m_name)) {
        Message(refusal);
        return false;
    }
    // Compared byte for byte, so a difference in case alone is refused.
    if (m_password != m_confirm) {
        Message(IDS_PASSWORDS_DIFFER);
        return false;
    }
    return true;
}
