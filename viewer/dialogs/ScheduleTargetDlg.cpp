/*
 * Builds the choice of schedule-keeping UPS units from a group's children and turns the picked row
 * into a node id. OnInitDialog does most of the work: it sorts the children into combo rows and
 * unsupported names, runs a separate dialog for the latter, and may end this one before there is
 * anything to choose. Each combo row carries its node id as data, so OnOK needs no access to the
 * tree.
 */
#include "viewer/dialogs/ScheduleTargetDlg.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QFontMetrics>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "common/AgentKinds.h"
#include "viewer/dialogs/UnsupportedAgentDlg.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/TreeNode.h"

namespace {

constexpr uint32_t IDS_NO_TARGET_UPS = 62520;

}  // namespace

CScheduleTargetDlg::CScheduleTargetDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("スケジューラ設定"));
    m_combo = new QComboBox(this);
    m_combo->setObjectName(ControlName(IDC_UPS));
    m_combo->setEditable(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(QStringLiteral("マスタUPS管理プログラム"), m_combo));
    layout->addWidget(m_combo);
    layout->addWidget(MakeOkCancel());
}

void CScheduleTargetDlg::OnInitDialog() {
    m_upsId = 0;
    int widest = 0;
    std::vector<std::string> unsupported;
    if (m_group && m_group->IsGroup()) {
        const QFontMetrics metrics(m_combo->font());
        for (size_t i = 0; i < m_group->GetChildCount(); ++i) {
            const CTreeNode* child = m_group->GetChild(i);
            if (!child || !child->IsUps()) continue;
            const std::string& name = child->GetDisplayName();
            // This comes before the capability check, so an overlong name is missing from the
            // unsupported list as well.
            if (name.size() > kMaxName) continue;
            if (child->GetCapabilities() & CAP_SCHEDULE) {
                const QString text = QStringFromCp932(name);
                m_combo->addItem(text, QVariant::fromValue(child->GetId()));
                widest = std::max(widest, metrics.horizontalAdvance(text));
            } else {
                unsupported.push_back(name);
            }
        }
        int selection = 0;
        if (!m_masterName.empty()) {
            // A master that isn't among the rows, such as one without a schedule, leaves the first
            // row selected.
            const int found = m_combo->findText(QStringFromCp932(m_masterName), Qt::MatchExactly);
            if (found >= 0) selection = found;
        }
        if (m_combo->count() > 0) m_combo->setCurrentIndex(selection);
        // The group is not looked at again: other windows may run from here on.
        m_group = nullptr;
        if (!unsupported.empty()) {
            CUnsupportedAgentDlg list(parentWidget());
            list.m_names = unsupported;
            if (list.DoModal() != QDialog::Accepted) {
                EndDialog(QDialog::Rejected);
                return;
            }
        }
    }
    m_group = nullptr;
    if (m_combo->count() == 0) {
        Message(IDS_NO_TARGET_UPS);
        EndDialog(QDialog::Rejected);
        return;
    }
    // The popup gets room for the longest name plus 10 pixels: with a widest text of 240, a combo
    // hint of 200 gives the list a minimum of 250, while a hint of 260 changes nothing.
    if (m_combo->sizeHint().width() < widest + 10) m_combo->view()->setMinimumWidth(widest + 10);
}

bool CScheduleTargetDlg::OnOK() {
    const int index = m_combo->currentIndex();
    m_upsId = index >= 0 ? m_combo->itemData(index).toUInt() : 0;
    return true;
}
