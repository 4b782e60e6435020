/*
 * Lays out the name and comment of a new group, fills both from m_name and m_comment when the
 * dialog opens and copies them back on OK. The OK button follows the name field, so OnOK takes the
 * texts without checking them.
 */
#include "viewer/dialogs/AddGroupDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "viewer/dialogs/LimitedTextEdit.h"

CAddGroupDlg::CAddGroupDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("新しいグループの追加"));

    QLineEdit* name = MakeEdit(IDC_NAME, kMaxName);
    auto* comment = new LimitedTextEdit(kMaxComment, this);
    comment->setObjectName(ControlName(IDC_COMMENT));

    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(QStringLiteral("グループ名(&G):"), name), 0, 0);
    grid->addWidget(name, 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("コメント(&C):"), comment), 1, 0, Qt::AlignTop);
    grid->addWidget(comment, 1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(QStringLiteral("グループ名を入力してください。")));
    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel());

    connect(name, &QLineEdit::textChanged, this, &CAddGroupDlg::OnNameChanged);
}

void CAddGroupDlg::OnInitDialog() {
    SetText(IDC_NAME, m_name);
    Control<LimitedTextEdit>(IDC_COMMENT)->SetCp932(m_comment);
    // A preset that leaves the field empty changes no text and emits no textChanged, so the
    // button's state has to be set here once.
    OnNameChanged();
}

// The text isn't trimmed: a single space counts as a name.
void CAddGroupDlg::OnNameChanged() { EnableControl(IDOK, !Control<QLineEdit>(IDC_NAME)->text().isEmpty()); }

bool CAddGroupDlg::OnOK() {
    m_name = GetText(IDC_NAME);
    m_comment = Control<LimitedTextEdit>(IDC_COMMENT)->GetCp932();
    return true;
}
