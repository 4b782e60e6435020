/*
 * Edits a name and a comment and shows five further texts as labels. OnInitDialog copies the
 * members into the controls and remembers the starting name. OnOK copies the two editable texts
 * back and refuses an empty name, so the members hold the user's input only once OK has been
 * pressed.
 */
#include "viewer/dialogs/UpsPropDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "viewer/dialogs/LimitedTextEdit.h"
#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr uint32_t IDS_UPS = 62585;
constexpr uint32_t IDS_ENTER_NAME = 62587;

}  // namespace

CUpsPropDlg::CUpsPropDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("UPSプロパティ"));

    QLineEdit* name = MakeEdit(IDC_NAME, kMaxName);
    auto* comment = new LimitedTextEdit(kMaxComment, this);
    comment->setObjectName(ControlName(IDC_COMMENT));

    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(QStringLiteral("UPS名(&U):"), name), 0, 0);
    grid->addWidget(name, 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("説明(&C):"), comment), 1, 0, Qt::AlignTop);
    grid->addWidget(comment, 1, 1);
    // Rows 0 and 1 hold the editable fields; the captioned labels follow from row 2, in the order
    // of the list below.
    int row = 2;
    for (const auto& [label, id] : {std::pair{QStringLiteral("型式:"), int(IDC_MODEL)},
                                    std::pair{QStringLiteral("ホスト名:"), int(IDC_HOST_NAME)},
                                    std::pair{QStringLiteral("IPアドレス:"), int(IDC_ADDRESS)},
                                    std::pair{QStringLiteral("UPSｴｰｼﾞｪﾝﾄ:"), int(IDC_AGENT_TYPE)},
                                    std::pair{QStringLiteral("ポート番号:"), int(IDC_PORT)}}) {
        grid->addWidget(MakeLabel(label), row, 0);
        grid->addWidget(MakeLabel(QString(), nullptr, id), row, 1);
        ++row;
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel());
}

void CUpsPropDlg::OnInitDialog() {
    SetText(IDC_NAME, m_name);
    Control<LimitedTextEdit>(IDC_COMMENT)->SetCp932(m_comment);
    SetText(IDC_MODEL, m_model);
    SetText(IDC_HOST_NAME, m_hostName);
    SetText(IDC_ADDRESS, m_address);
    SetText(IDC_AGENT_TYPE, m_agentTypeName);
    SetText(IDC_PORT, m_port);
    // Kept because OnOK overwrites m_name before checking it.
    m_initialName = m_name;
}

bool CUpsPropDlg::OnOK() {
    m_name = GetText(IDC_NAME);
    m_comment = Control<LimitedTextEdit>(IDC_COMMENT)->GetCp932();
    // A refused name is replaced by the starting one in both the member and the field, and the
    // dialog stays open. The comment field is not reset, so text typed there is not lost.
    if (m_name.empty()) {
        // The message is joined from two string-table texts.
        ShowMessageBoxText(this, LoadQString(IDS_UPS) + LoadQString(IDS_ENTER_NAME));
        m_name = m_initialName;
        SetText(IDC_NAME, m_name);
        return false;
    }
    return true;
}
