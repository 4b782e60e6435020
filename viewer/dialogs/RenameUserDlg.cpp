/*
 * Asks for one user name and lets OK end the dialog only with a name that CheckUserName accepts.
 */
#include "viewer/dialogs/RenameUserDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "viewer/dialogs/UserNameEdit.h"
#include "viewer/dialogs/UserNameRules.h"

CRenameUserDlg::CRenameUserDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("ユーザ名変更"));
    QLineEdit* name = SetupEdit(new CUserNameEdit(this), IDC_NAME, kMaxName);
    auto* row = new QHBoxLayout;
    row->addWidget(MakeLabel(QStringLiteral("新しい名前(&N):"), name));
    row->addWidget(name, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(MakeOkCancel());
}

bool CRenameUserDlg::OnOK() {
    m_name = GetText(IDC_NAME);
    // 0 means accepted; another value is the message to show, and false keeps the dialog open.
    // m_name already holds the refused text then.
    if (const uint32_t refusal = CheckUserName(m_name)) {
        Message(refusal);
        return false;
    }
    return true;
}
