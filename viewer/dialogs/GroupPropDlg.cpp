/*
 * Shows and edits one group's properties. OnInitDialog picks the name label and fills the controls
 * from the members; after that ReadData and ShowData move values between controls and members. The
 * two change buttons share SelectUps, which runs the UPS selection and stores id, name and
 * snapshot together. OnOK reads the controls a last time and refuses an empty name. The caller has
 * to set m_groupId and the other members before the dialog runs, because the label and the shown
 * values come from them.
 */
#include "viewer/dialogs/GroupPropDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/AgentKinds.h"
#include "viewer/dialogs/LimitedTextEdit.h"
#include "viewer/dialogs/SelectUpsDlg.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/TreeNode.h"

namespace {

constexpr uint32_t IDS_MASTER_UPS_TITLE = 62517;
constexpr uint32_t IDS_LAST_SHUTDOWN_UPS_TITLE = 62518;
constexpr uint32_t IDS_SERVER_NAME_LABEL = 62570;
constexpr uint32_t IDS_GROUP_NAME_LABEL = 62569;
constexpr uint32_t IDS_SERVER = 61562;
constexpr uint32_t IDS_GROUP = 62584;
constexpr uint32_t IDS_ENTER_NAME = 62587;

// A check box that only shows a flag: a click doesn't change it.
class CFlagCheckBox : public QCheckBox {
public:
    CFlagCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

protected:
    // Qt calls this on a click to advance the state. With an empty body the box keeps its state
    // yet still looks enabled, and setting the state from code works as before.
    void nextCheckState() override {}
};

}  // namespace

CGroupPropDlg::CGroupPropDlg(NodeRootSource root, QWidget* parent) : CVelmoDialog(parent), m_root(std::move(root)) {
    setWindowTitle(QStringLiteral("グループプロパティ"));

    QLineEdit* name = MakeEdit(IDC_NAME, kMaxName);
    auto* comment = new LimitedTextEdit(kMaxComment, this);
    comment->setObjectName(ControlName(IDC_COMMENT));

    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(QString(), name, IDC_NAME_LABEL), 0, 0);
    grid->addWidget(name, 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("説明(&C):"), comment), 1, 0, Qt::AlignTop);
    grid->addWidget(comment, 1, 1);

    auto* rights = new QGroupBox(QStringLiteral("アクセス権"), this);
    auto* rightsLayout = new QVBoxLayout(rights);
    for (const auto& [id, text] : {std::pair{int(IDC_SYSTEM_CHANGE), QStringLiteral("システム変更")},
                                   std::pair{int(IDC_AGENT_CONTROL), QStringLiteral("UPSｴｰｼﾞｪﾝﾄ操作")}}) {
        auto* check = new CFlagCheckBox(text, rights);
        check->setObjectName(ControlName(id));
        rightsLayout->addWidget(check);
    }

    // Builds the box used for both UPS choices: a caption with the UPS name beside it, a wrapped
    // hint below, and the change button at the right. The name label and button are known
    // afterwards only by their ids, which is how ShowData and the connections below reach them.
    const auto upsBox = [this](const QString& title, const QString& label, int textId, const QString& hint,
                               int buttonId, const QString& buttonText) {
        auto* box = new QGroupBox(title, this);
        auto* boxLayout = new QGridLayout(box);
        boxLayout->addWidget(MakeLabel(label), 0, 0);
        boxLayout->addWidget(MakeLabel(QString(), nullptr, textId), 0, 1);
        auto* hintLabel = MakeLabel(hint);
        hintLabel->setWordWrap(true);
        boxLayout->addWidget(hintLabel, 1, 0, 1, 2);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(MakeButton(buttonId, buttonText));
        boxLayout->addLayout(row, 2, 0, 1, 2);
        return box;
    };
    QGroupBox* schedule =
        upsBox(QStringLiteral("スケジュール"), QStringLiteral("マスタスケジュール管理UPS名:"), IDC_MASTER_UPS,
               QStringLiteral("マスタ管理UPSを変更したい場合は、「変更」ボタンをクリックしてください。"),
               IDC_MASTER_CHANGE, QStringLiteral("変更(&M)"));
    QGroupBox* shutdown =
        upsBox(QStringLiteral("シャットダウン"), QStringLiteral("最終シャットダウンUPS名:"), IDC_LAST_SHUTDOWN_UPS,
               QStringLiteral("最終シャットダウンUPSを変更したい場合は、「変更」ボタンをクリックしてください。"),
               IDC_LAST_SHUTDOWN_CHANGE, QStringLiteral("変更(&L)"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(rights);
    layout->addWidget(schedule);
    layout->addWidget(shutdown);
    layout->addWidget(MakeOkCancel());

    // The buttons were made inside upsBox, so they are looked up by id; this must come after both
    // boxes are built.
    connect(Control<QPushButton>(IDC_MASTER_CHANGE), &QPushButton::clicked, this, &CGroupPropDlg::OnChangeMasterUps);
    connect(Control<QPushButton>(IDC_LAST_SHUTDOWN_CHANGE), &QPushButton::clicked, this,
            &CGroupPropDlg::OnChangeLastShutdownUps);
}

bool CGroupPropDlg::IsRootGroup() const { return m_groupId == ROOT_GROUP_ID; }

void CGroupPropDlg::OnInitDialog() {
    m_nameLabel = LoadStringCp932(IsRootGroup() ? IDS_SERVER_NAME_LABEL : IDS_GROUP_NAME_LABEL);
    ShowData();
    // Kept so that OnOK can put the name back when the user has emptied the field.
    m_initialName = m_name;
}

// The UPS names aren't read back: they are plain labels, and their members change only in
// SelectUps.
void CGroupPropDlg::ReadData() {
    m_name = GetText(IDC_NAME);
    m_comment = Control<LimitedTextEdit>(IDC_COMMENT)->GetCp932();
    m_agentControl = IsChecked(IDC_AGENT_CONTROL) ? 1 : 0;
    m_systemChange = IsChecked(IDC_SYSTEM_CHANGE) ? 1 : 0;
}

void CGroupPropDlg::ShowData() {
    SetText(IDC_NAME_LABEL, m_nameLabel);
    SetText(IDC_NAME, m_name);
    Control<LimitedTextEdit>(IDC_COMMENT)->SetCp932(m_comment);
    SetChecked(IDC_AGENT_CONTROL, m_agentControl != 0);
    SetChecked(IDC_SYSTEM_CHANGE, m_systemChange != 0);
    SetText(IDC_MASTER_UPS, m_masterUpsName);
    SetText(IDC_LAST_SHUTDOWN_UPS, m_lastShutdownUpsName);
}

// Works on the caller's choice of members through the references, so the master and last-shutdown
// buttons differ only in capability, title and targets. Cancelling the selection leaves id, name
// and snapshot as they were.
void CGroupPropDlg::SelectUps(uint32_t capability, uint32_t titleId, uint32_t& upsId, std::string& upsName,
                              CNodeSnapshot& ups) {
    // Saves what has been typed so far into the members. Without it the ShowData at the end would
    // overwrite an edited name or comment with the old values.
    ReadData();
    CSelectUpsDlg dlg(m_root, this);
    dlg.m_groupId = m_groupId;
    dlg.m_upsId = upsId;
    dlg.m_requiredMask = capability;
    dlg.m_title = LoadStringCp932(titleId);
    if (dlg.DoModal() == QDialog::Accepted) {
        upsId = dlg.m_upsId;
        // Name and snapshot are emptied before the lookup, so if the chosen id isn't found in the
        // tree they stay empty instead of describing the previous UPS.
        upsName.clear();
        ups = CNodeSnapshot();
        // The root is asked for after the selection has closed, so the lookup uses the tree as it
        // is now. An unset source counts as no root.
        if (const CTreeNode* node = FindTreeNode(m_root ? m_root() : nullptr, upsId)) {
            node->GetDisplayName(upsName, kUpsNameBuffer);
            ups = CNodeSnapshot(*node);
        }
    }
    ShowData();
}

void CGroupPropDlg::OnChangeMasterUps() {
    SelectUps(CAP_SCHEDULE, IDS_MASTER_UPS_TITLE, m_masterUpsId, m_masterUpsName, m_masterUps);
}

void CGroupPropDlg::OnChangeLastShutdownUps() {
    SelectUps(CAP_SHUTDOWN, IDS_LAST_SHUTDOWN_UPS_TITLE, m_lastShutdownUpsId, m_lastShutdownUpsName,
              m_lastShutdownUps);
}

bool CGroupPropDlg::OnOK() {
    ReadData();
    if (m_name.empty()) {
        ShowMessageBoxText(this, LoadQString(IsRootGroup() ? IDS_SERVER : IDS_GROUP) + LoadQString(IDS_ENTER_NAME));
        // Only the name goes back to its value at opening; an edited comment stays as typed. If
        // the name was empty at opening, the field is empty again.
        m_name = m_initialName;
        SetText(IDC_NAME, m_name);
        return false;
    }
    return true;
}
