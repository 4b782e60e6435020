/*
 * Edits a list of network addresses in memory and stores it on OK, with m_mode choosing where it
 * is read and written. OnInitDialog loads the rows and sets m_max for the mode, so the mode must
 * be set before. Adding and deleting change only the list widget, and both end in EnableAdd, which
 * keeps the add button in line with m_max. OnOK collects the rows as CP932 text through Entries
 * and hands them to the source or the profile.
 */
#include "viewer/dialogs/SearchTargetDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "common/Utilities.h"
#include "platform/Ini.h"
#include "viewer/dialogs/IpAddressCtrl.h"
#include "viewer/dialogs/ProfileKeys.h"
#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr const char* kSection = "scanAshgroveNet";
constexpr uint32_t IDS_ALREADY_REGISTERED = 62592;

}  // namespace

CSearchTargetDlg::CSearchTargetDlg(std::string profilePath, SearchTargetSource* source, QWidget* parent)
    : CVelmoDialog(parent), m_profilePath(std::move(profilePath)), m_source(source) {
    setWindowTitle(QStringLiteral("検索対象"));

    auto* address = new CIpAddressCtrl(this);
    address->setObjectName(ControlName(IDC_ADDRESS));
    m_list = new QListWidget(this);
    m_list->setObjectName(ControlName(IDC_LIST));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QPushButton* add = MakeButton(IDC_ADD, QStringLiteral("追加(&A)"));
    QPushButton* remove = MakeButton(IDC_DELETE, QStringLiteral("削除(&D)"));

    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(QStringLiteral("IPアドレス(&I)"), address), 0, 0);
    grid->addWidget(address, 0, 1);
    grid->addWidget(add, 0, 2);
    grid->addWidget(m_list, 1, 0, 2, 2);
    grid->addWidget(remove, 1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel());

    connect(add, &QPushButton::clicked, this, &CSearchTargetDlg::OnAdd);
    connect(remove, &QPushButton::clicked, this, &CSearchTargetDlg::OnDelete);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CSearchTargetDlg::OnSelChange);
}

void CSearchTargetDlg::OnInitDialog() {
    if (m_mode == MODE_AGENT) {
        std::vector<std::string> targets;
        int maximum = 0;
        // A failed read ends the dialog at once; with an empty list left open, OK would write that
        // over the collector's networks.
        if (!m_source || !m_source->GetSearchTargets(kMaxAgentTargets, targets, maximum)) {
            EndDialog(QDialog::Rejected);
            return;
        }
        // The collector's maximum, but never more than the buffer holds.
        m_max = std::min(maximum, kMaxAgentTargets);
        // The cut is to the buffer's 16 and not to m_max: with a maximum of 10 and 12 networks all
        // 12 rows stay, and adding is off until fewer than 10 are left.
        if (targets.size() > kMaxAgentTargets) targets.resize(kMaxAgentTargets);
        for (const std::string& target : targets) m_list->addItem(QStringFromCp932(target));
    } else {
        const int count = plat::GetProfileInt(m_profilePath, kSection, "num", 0);
        m_max = kMaxCollectorTargets;
        for (const auto& [n, key] : NumberedProfileKeys(m_profilePath, kSection, "scannet", count)) {
            const std::string target = plat::GetProfileString(m_profilePath, kSection, key, "");
            // A numbered key without a value gives no row, so the list can be shorter than num.
            if (!target.empty()) m_list->addItem(QStringFromCp932(target));
        }
    }
    // Field 3 is the last of the four, counted from 0; its range lets it take only 0.
    Control<CIpAddressCtrl>(IDC_ADDRESS)->SetFieldRange(3, 0, 0);
    EnableControl(IDC_DELETE, false);
    EnableAdd();
}

void CSearchTargetDlg::EnableAdd() { EnableControl(IDC_ADD, m_list->count() < m_max); }

std::vector<std::string> CSearchTargetDlg::Entries() const {
    std::vector<std::string> entries;
    for (int i = 0; i < m_list->count(); ++i) entries.push_back(Cp932FromQString(m_list->item(i)->text()));
    return entries;
}

void CSearchTargetDlg::OnAdd() {
    const QString network = Control<CIpAddressCtrl>(IDC_ADDRESS)->AddressText();
    if (!m_list->findItems(network, Qt::MatchExactly).isEmpty()) {
        Message(IDS_ALREADY_REGISTERED);
    } else {
        m_list->addItem(network);
    }
    EnableAdd();
}

void CSearchTargetDlg::OnDelete() {
    // selectedItems returns a list of its own, and a deleted item takes itself out of the widget,
    // so several rows can go in one pass.
    qDeleteAll(m_list->selectedItems());
    EnableAdd();
}

void CSearchTargetDlg::OnSelChange() { EnableControl(IDC_DELETE, !m_list->selectedItems().isEmpty()); }

bool CSearchTargetDlg::OnOK() {
    const std::vector<std::string> entries = Entries();
    if (m_mode == MODE_AGENT) {
        // When the source refuses, false keeps the dialog open with the entries still in the list.
        if (m_source && !m_source->SetSearchTargets(entries)) return false;
        return true;
    }
    plat::WriteProfileString(m_profilePath, kSection, "num", std::to_string(entries.size()).c_str(), 0600);
    // The keys count from 1: two entries are written as scannet1 and scannet2 after a num of 2.
    for (size_t i = 0; i < entries.size(); ++i)
        plat::WriteProfileString(m_profilePath, kSection, FormatText("scannet%zu", i + 1).c_str(),
                                 entries[i].c_str(), 0600);
    return true;
}
