/*
 * Asks for a new password in two masked fields and lets OK through when both hold the same text.
 */
#include "viewer/dialogs/ChangePasswordDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr uint32_t IDS_PASSWORDS_DIFFER = 62515;

}  // namespace

CChangePasswordDlg::CChangePasswordDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("パスワード変更"));
    QLineEdit* password = MakeEdit(IDC_PASSWORD, kMaxPassword, true);
    QLineEdit* confirm = MakeEdit(IDC_CONFIRM, kMaxPassword, true);
    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(QStringLiteral("新しいパスワード(&P):"), password), 0, 0);
    grid->addWidget(password, 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("新しいパスワードの確認入力(&C):"), confirm), 1, 0);
    grid->addWidget(confirm, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel());
}

bool CChangePasswordDlg::OnOK() {
    m_password = GetText(IDC_PASSWORD);
    m_confirm = GetText(IDC_CONFIRM);
    // The members are already overwritten here, so after a mismatch they hold the two differing
    // texts; they count only once OK has succeeded. Two empty fields are equal and pass.
    if (m_password != m_confirm) {
        Message(IDS_PASSWORDS_DIFFER);
        return false;
    }
    return true;
}
