/*
 * Builds a window of captions and value labels around a lone OK button, then fills the values when
 * the dialog opens. The constructor creates the value labels empty and gives them control ids;
 * OnInitDialog copies the caller's strings into them through those ids. The strings must therefore
 * be set before the dialog runs, and nothing is read back from the controls.
 */
#include "viewer/dialogs/ServerInfoDlg.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The object name is built from a control id, as for the other controls, so a separator can be
// found by id. The parent passed in owns the line and deletes it.
QFrame* MakeSeparator(QWidget* parent, const QString& name) {
    auto* line = new QFrame(parent);
    line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

CServerInfoDlg::CServerInfoDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("サーバ情報"));

    auto* top = new QGridLayout;
    top->addWidget(MakeLabel(QStringLiteral("サーバ名:")), 0, 0);
    top->addWidget(MakeLabel(QString(), nullptr, IDC_SERVER_NAME), 0, 1);
    top->addWidget(MakeLabel(QStringLiteral("バージョン:")), 1, 0);
    top->addWidget(MakeLabel(QString(), nullptr, IDC_VERSION), 1, 1);
    // The description has no caption, so it spans both columns.
    top->addWidget(MakeLabel(QString(), nullptr, IDC_DESCRIPTION), 2, 0, 1, 2);
    // Column 1 takes the spare width, which keeps the captions next to their values when the
    // window grows.
    top->setColumnStretch(1, 1);

    auto* bottom = new QGridLayout;
    bottom->addWidget(MakeLabel(QStringLiteral("IPアドレス:")), 0, 0);
    bottom->addWidget(MakeLabel(QString(), nullptr, IDC_HOST), 0, 1);
    bottom->addWidget(MakeLabel(QStringLiteral("コンピュータ名:")), 1, 0);
    bottom->addWidget(MakeLabel(QString(), nullptr, IDC_HOST_NAME), 1, 1);
    bottom->addWidget(MakeLabel(QStringLiteral("OS:")), 2, 0);
    bottom->addWidget(MakeLabel(QString(), nullptr, IDC_OS), 2, 1);
    bottom->setColumnStretch(1, 1);

    // The button box is filled by hand because the dialog offers no cancel: OK is the one button,
    // and its accept role raises the accepted signal connected below.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(ControlName(IDOK));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CVelmoDialog::accept);

    // The separators run from 10 pixels off the left edge to 10 off the right.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addLayout(top);
    layout->addWidget(MakeSeparator(this, ControlName(IDC_SEPARATOR1)));
    layout->addLayout(bottom);
    layout->addWidget(MakeSeparator(this, ControlName(IDC_SEPARATOR2)));
    layout->addWidget(buttons);
}

// The labels hold copies, so changing a member after this point does not alter what is shown.
void CServerInfoDlg::OnInitDialog() {
    SetText(IDC_SERVER_NAME, m_serverName);
    SetText(IDC_VERSION, m_version);
    SetText(IDC_DESCRIPTION, m_description);
    SetText(IDC_HOST, m_host);
    SetText(IDC_HOST_NAME, m_hostName);
    SetText(IDC_OS, m_osName);
    // The layout widens the window to the server name's width.
    adjustSize();
}
