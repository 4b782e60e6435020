/*
 * Edits a list of allowed IP addresses and masks kept in a profile file. OnInitDialog loads the
 * mode, the entry limit and the numbered entries into the list widget, which is then the only
 * working copy; adding and deleting change just its rows. EnableControls derives which controls
 * are usable from the mode, row count and selection, so it has to run after a change to the mode
 * or the rows. OnOK writes mode, count and entries back in row order.
 */
#include "viewer/dialogs/IpFilterDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/Utilities.h"
#include "platform/Ini.h"
#include "viewer/dialogs/IpAddressCtrl.h"
#include "viewer/dialogs/ProfileKeys.h"
#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr const char* kSection = "VELMO_IP_LIST";
constexpr uint32_t IDS_FILE_NOT_OBTAINED = 62511;
constexpr uint32_t IDS_ADDRESS_COLUMN = 62559;
constexpr uint32_t IDS_MASK_COLUMN = 62560;
constexpr uint32_t IDS_ALREADY_REGISTERED = 62592;
constexpr uint32_t IDS_NOT_WRITTEN = 63001;  // "ファイルに書き込めませんでした。"

}  // namespace

CIpFilterDlg::CIpFilterDlg(std::string path, QWidget* parent) : CVelmoDialog(parent), m_path(std::move(path)) {
    setWindowTitle(QStringLiteral("IPｱﾄﾞﾚｽﾌｨﾙﾀ"));

    QRadioButton* allowAll = MakeRadio(IDC_ALLOW_ALL, QStringLiteral("すべて許可する(&L)"));
    QRadioButton* allowListed = MakeRadio(IDC_ALLOW_LISTED, QStringLiteral("一部許可する(&P)"));

    auto* address = new CIpAddressCtrl(this);
    address->setObjectName(ControlName(IDC_ADDRESS));
    auto* mask = new CIpAddressCtrl(this);
    mask->setObjectName(ControlName(IDC_MASK));

    m_list = new QTreeWidget(this);
    m_list->setObjectName(ControlName(IDC_LIST));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnCount(2);
    m_list->header()->setSectionsClickable(false);
    m_list->header()->setStretchLastSection(false);

    QPushButton* add = MakeButton(IDC_ADD, QStringLiteral("追加(&A)"));
    QPushButton* remove = MakeButton(IDC_DELETE, QStringLiteral("削除(&D)"));

    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(MakeLabel(QStringLiteral("IPｱﾄﾞﾚｽ(&I)"), address, IDC_ADDRESS_LABEL), 0, 0);
    grid->addWidget(address, 0, 1);
    grid->addWidget(add, 0, 2);
    grid->addWidget(MakeLabel(QStringLiteral("ﾏｽｸ(&M)"), mask, IDC_MASK_LABEL), 1, 0);
    grid->addWidget(mask, 1, 1);
    grid->addWidget(remove, 1, 2);
    grid->addWidget(m_list, 2, 0, 1, 3);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(allowAll);
    layout->addWidget(allowListed);
    layout->addWidget(group);
    layout->addWidget(MakeOkCancel());

    connect(allowAll, &QRadioButton::clicked, this, &CIpFilterDlg::OnModeClicked);
    connect(allowListed, &QRadioButton::clicked, this, &CIpFilterDlg::OnModeClicked);
    connect(add, &QPushButton::clicked, this, &CIpFilterDlg::OnAdd);
    connect(remove, &QPushButton::clicked, this, &CIpFilterDlg::OnDelete);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CIpFilterDlg::OnListItemChanged);
}

int CIpFilterDlg::RowCount() const { return m_list->topLevelItemCount(); }

void CIpFilterDlg::OnInitDialog() {
    const int allowAll = plat::GetProfileInt(m_path, kSection, "allallow", 0);
    m_max = plat::GetProfileInt(m_path, kSection, "max", 0);
    // Only the value 1 selects "allow all"; any other value, or a missing key, selects the list.
    SetChecked(allowAll == 1 ? IDC_ALLOW_ALL : IDC_ALLOW_LISTED, true);

    m_list->setHeaderLabels({LoadQString(IDS_ADDRESS_COLUMN), LoadQString(IDS_MASK_COLUMN)});
    m_list->setColumnWidth(0, 100);
    m_list->setColumnWidth(1, 100);

    const int count = plat::GetProfileInt(m_path, kSection, "num", 0);
    // Address and mask belong together by number: ip3 goes with ipm3. An entry without an address
    // is skipped, so the rows close up and may be numbered differently when saved. An entry
    // without a mask is kept with a blank second column.
    for (const auto& [n, key] : NumberedProfileKeys(m_path, kSection, "ip", count)) {
        const std::string address = CutCp932(plat::GetProfileString(m_path, kSection, key, ""), kMaxEntryText);
        if (address.empty()) continue;
        const std::string mask =
            CutCp932(plat::GetProfileString(m_path, kSection, FormatText("ipm%ld", n), ""), kMaxEntryText);
        auto* row = new QTreeWidgetItem({QStringFromCp932(address), QStringFromCp932(mask)});
        m_list->addTopLevelItem(row);
    }
    EnableControls(allowAll != 1);

    // A missing or zero "max" is taken to mean that the file was not obtained: the user is told
    // and the dialog ends as rejected.
    if (m_max <= 0) {
        Message(IDS_FILE_NOT_OBTAINED);
        EndDialog(QDialog::Rejected);
    }
}

// With the list in use, adding stops at m_max rows, deleting needs a selection, and OK needs at
// least one row. For example, with m_max 2 and two rows, Add is off and OK on; after both rows are
// deleted, Add is on and OK off. With "allow all" the list controls are off and OK is on even when
// the list is empty.
void CIpFilterDlg::EnableControls(bool listInUse) {
    const int rows = RowCount();
    for (int id : {IDC_ADDRESS, IDC_MASK, IDC_ADDRESS_LABEL, IDC_MASK_LABEL, IDC_LIST})
        EnableControl(id, listInUse);
    EnableControl(IDC_DELETE, listInUse && !m_list->selectedItems().isEmpty());
    EnableControl(IDC_ADD, listInUse && rows < m_max);
    EnableControl(IDOK, !(listInUse && rows == 0));
}

void CIpFilterDlg::OnModeClicked() { EnableControls(IsChecked(IDC_ALLOW_LISTED)); }

void CIpFilterDlg::OnAdd() {
    const QString address = Control<CIpAddressCtrl>(IDC_ADDRESS)->AddressText();
    auto* maskControl = Control<CIpAddressCtrl>(IDC_MASK);
    // A wholly blank mask is stored as empty text, not as 0.0.0.0. A partly filled one has its
    // blanks read as 0, so 255 and 255 in the first two fields give 255.255.0.0.
    const QString mask = maskControl->IsBlank() ? QString() : maskControl->AddressText();
    for (int i = 0; i < RowCount(); ++i) {
        const QTreeWidgetItem* row = m_list->topLevelItem(i);
        // Only an equal pair counts as registered; the same address with another mask is a new
        // entry.
        if (row->text(0) == address && row->text(1) == mask) {
            Message(IDS_ALREADY_REGISTERED);
            return;
        }
    }
    // New entries go to the top, so the latest one is written as ip1.
    m_list->insertTopLevelItem(0, new QTreeWidgetItem({address, mask}));
    EnableControls(IsChecked(IDC_ALLOW_LISTED));
}

void CIpFilterDlg::OnDelete() {
    // Deleting an item also takes it out of the tree. selectedItems returns a separate list, so
    // the tree can shrink while it is walked. The row count has changed afterwards, hence the full
    // EnableControls.
    qDeleteAll(m_list->selectedItems());
    EnableControls(IsChecked(IDC_ALLOW_LISTED));
}

// A selection change affects neither the mode nor the row count, so only the delete button needs
// updating.
void CIpFilterDlg::OnListItemChanged() {
    EnableControl(IDC_DELETE, IsChecked(IDC_ALLOW_LISTED) && !m_list->selectedItems().isEmpty());
}

bool CIpFilterDlg::OnOK() {
    // A list that can't be written whole is not sent: the user is told and
    // can try again or cancel.
    bool written = plat::WriteProfileString(m_path, kSection, "allallow", IsChecked(IDC_ALLOW_ALL) ? "1" : "0");
    const int rows = RowCount();
    // Each write happens only if the ones before it succeeded; the first failure also ends the
    // loop below.
    written = written && plat::WriteProfileString(m_path, kSection, "num", std::to_string(rows).c_str());
    // The rows are written in "allow all" mode too, so the list is still there when the user
    // switches back. Row 0 becomes ip1 and ipm1, row 1 becomes ip2 and ipm2, matching the keys
    // OnInitDialog reads, and the texts are cut to the same limit as on loading.
    for (int i = 0; written && i < rows; ++i) {
        const QTreeWidgetItem* row = m_list->topLevelItem(i);
        const std::string address = CutCp932(Cp932FromQString(row->text(0)), kMaxEntryText);
        const std::string mask = CutCp932(Cp932FromQString(row->text(1)), kMaxEntryText);
        written = plat::WriteProfileString(m_path, kSection, FormatText("ip%d", i + 1).c_str(), address.c_str()) &&
                  plat::WriteProfileString(m_path, kSection, FormatText("ipm%d", i + 1).c_str(), mask.c_str());
    }
    if (!written) Message(IDS_NOT_WRITTEN);
    return written;
}
