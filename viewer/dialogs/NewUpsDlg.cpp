/*
 * Lets the user collect UPS agents either by typing one address or by checking rows that a
 * background search delivers. Switching to the list for the first time starts a worker thread; its
 * reports are queued to the dialog's thread, which alone changes the widgets, while cancel
 * questions are answered at once from an atomic flag. The status poll is suspended before the
 * worker starts and resumed when its end is handled. Closing or destroying the dialog cancels the
 * search, waits for it and joins the worker, so no worker outlives the dialog.
 */
#include "viewer/dialogs/NewUpsDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "viewer/dialogs/DocumentTexts.h"
#include "viewer/dialogs/IpAddressCtrl.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/StringTable.h"

namespace {

// Titles are loaded as this id plus 0 to 4, so strings 61494 to 61498 must stay in column order.
constexpr uint32_t IDS_COLUMN_FIRST = 61494;  // the five column titles
constexpr uint32_t IDS_FROM_LIST = 61501;
constexpr uint32_t IDS_MANUAL = 61502;
constexpr uint32_t IDS_SEARCHING = 62521;
constexpr uint32_t IDS_SEARCH_DONE = 62522;
constexpr uint32_t IDS_ENTER_ADDRESS = 62564;
constexpr int kColumnWidths[] = {100, 93, 93, 142, 78};

}  // namespace

CNewUpsDlg::CNewUpsDlg(UpsSearchSource* search, const DocumentTexts* texts, QWidget* parent)
    : CVelmoDialog(parent), m_search(search), m_texts(texts) {
    setWindowTitle(QStringLiteral("新しいUPS"));

    QPushButton* switchMode = MakeButton(IDC_SWITCH, QString());
    auto* address = new CIpAddressCtrl(this);
    address->setObjectName(ControlName(IDC_ADDRESS));
    QLineEdit* name = MakeEdit(IDC_NAME, kMaxName);
    QLineEdit* hidden = MakeEdit(IDC_HIDDEN, 255);
    hidden->hide();
    auto* kindGroup = new QGroupBox(QStringLiteral("UPSｴｰｼﾞｪﾝﾄ"), this);
    kindGroup->setObjectName(ControlName(IDC_KIND_GROUP));
    m_kinds = new QComboBox(kindGroup);
    m_kinds->setObjectName(ControlName(IDC_KIND));
    auto* kindLayout = new QVBoxLayout(kindGroup);
    kindLayout->addWidget(m_kinds);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(ControlName(IDC_LIST));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumWidth(520);
    QPushButton* selectAll = MakeButton(IDC_SELECT_ALL, QStringLiteral("全て選択(&A)"));
    QPushButton* deselectAll = MakeButton(IDC_DESELECT_ALL, QStringLiteral("全て解除(&R)"));
    // The search animation: a busy bar while the search runs.
    m_animation = new QProgressBar(this);
    m_animation->setObjectName(ControlName(IDC_ANIMATION));
    m_animation->setTextVisible(false);
    m_animation->setRange(0, 1);

    auto* top = new QGridLayout;
    top->addWidget(MakeLabel(QStringLiteral("グループ名:"), nullptr, IDC_GROUP_LABEL), 0, 0);
    top->addWidget(MakeLabel(QString(), nullptr, IDC_GROUP_NAME), 0, 1);
    top->addWidget(switchMode, 0, 2);
    top->addWidget(MakeLabel(QStringLiteral("IPアドレス(&I):"), address, IDC_ADDRESS_LABEL), 1, 0);
    top->addWidget(address, 1, 1, 1, 2);
    top->addWidget(MakeLabel(QStringLiteral("UPS名(&U):"), name, IDC_NAME_LABEL), 2, 0);
    top->addWidget(name, 2, 1, 1, 2);
    top->addWidget(kindGroup, 3, 0, 1, 3);
    top->addWidget(hidden, 4, 0);
    top->setColumnStretch(1, 1);

    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(m_animation, 1);
    listButtons->addWidget(selectAll);
    listButtons->addWidget(deselectAll);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addLayout(listButtons);
    layout->addWidget(MakeLabel(QString(), nullptr, IDC_STATUS));
    layout->addWidget(MakeOkCancel());

    connect(switchMode, &QPushButton::clicked, this, &CNewUpsDlg::OnSwitchMode);
    connect(selectAll, &QPushButton::clicked, this, [this] { SetAllChecks(true); });
    connect(deselectAll, &QPushButton::clicked, this, [this] { SetAllChecks(false); });
    connect(m_list, &QTreeWidget::itemChanged, this, &CNewUpsDlg::OnListItemChanged);
}

// Covers a dialog destroyed without done(): the worker must be joined while the members it uses
// still exist, and destroying a joinable std::thread ends the program. After done() this call
// returns early.
CNewUpsDlg::~CNewUpsDlg() { EndSearch(); }

// Resets the search state but starts no search, even if the caller preset MODE_LIST; only
// OnSwitchMode does that.
void CNewUpsDlg::OnInitDialog() {
    m_searchStarted = false;
    m_searchPending = true;
    m_entries.clear();

    QStringList titles;
    for (uint32_t i = 0; i < 5; ++i) titles << LoadQString(IDS_COLUMN_FIRST + i);
    // The titles come first because they create the columns whose widths are set below.
    m_list->setHeaderLabels(titles);
    m_list->header()->setDefaultAlignment(Qt::AlignLeft);
    for (int column = 0; column < 5; ++column) m_list->setColumnWidth(column, kColumnWidths[column]);

    SetText(IDC_GROUP_NAME, CutCp932(m_groupName, kMaxGroupName));
    SetText(IDC_STATUS, LoadStringCp932(IDS_SEARCHING));
    ApplyMode();

    const int count = m_texts ? m_texts->GetAgentTypeCount() : 0;
    // Agent types are numbered from 1. Each kind is stored as item data, since a type that can't
    // be read is skipped and the combo index then no longer matches the number.
    for (int n = 1; n <= count; ++n) {
        std::string name;
        int kind = 0;
        if (m_texts->GetAgentType(n, name, kind)) m_kinds->addItem(QStringFromCp932(name), kind);
    }
    m_kinds->setCurrentIndex(m_kinds->count() > 0 ? 0 : -1);
}

// Brings the controls in line with m_mode, so it must run after each change of the mode. It can be
// repeated without harm, as it doesn't touch the search.
void CNewUpsDlg::ApplyMode() {
    const bool list = m_mode == MODE_LIST;
    SetText(IDC_SWITCH, LoadStringCp932(list ? IDS_MANUAL : IDS_FROM_LIST));
    for (int id : {IDC_LIST, IDC_ANIMATION, IDC_STATUS, IDC_SELECT_ALL, IDC_DESELECT_ALL}) Control(id)->setVisible(list);
    for (int id : {IDC_ADDRESS_LABEL, IDC_ADDRESS, IDC_NAME_LABEL, IDC_NAME, IDC_KIND_GROUP, IDC_KIND})
        Control(id)->setVisible(!list);
    Control(IDC_HIDDEN)->hide();
    SetAnimation(list && m_searchRunning);
    // Manual mode keeps OK enabled and leaves checking the address to OnOK; list mode needs at
    // least one checked row.
    EnableControl(IDOK, !list || AnyChecked());
    EnableSelectButtons();
    if (isVisible()) adjustSize();
}

void CNewUpsDlg::EnableSelectButtons() {
    const bool enable = m_mode == MODE_LIST && !m_searchRunning;
    EnableControl(IDC_SELECT_ALL, enable);
    EnableControl(IDC_DESELECT_ALL, enable);
}

// A QProgressBar with the range 0 to 0 shows a moving busy bar; 0 to 1 with the value 0 shows an
// empty, still one.
void CNewUpsDlg::SetAnimation(bool playing) {
    m_animation->setRange(0, playing ? 0 : 1);
    m_animation->setValue(0);
}

void CNewUpsDlg::OnSwitchMode() {
    m_mode = m_mode == MODE_LIST ? MODE_MANUAL : MODE_LIST;
    ApplyMode();
    // m_searchPending is cleared below, so going back and forth between the modes keeps the first
    // search and its rows. Without a search source the list is shown but nothing is searched.
    if (m_mode != MODE_LIST || !m_searchPending || !m_search) return;

    m_searchPending = false;
    m_searchRunning = true;
    m_cutShort = false;
    SetText(IDC_STATUS, LoadStringCp932(IDS_SEARCHING));
    SetAnimation(true);
    EnableSelectButtons();
    // A worker of an earlier, failed search has returned by now.
    if (m_worker.joinable()) m_worker.join();
    m_searchStarted = true;
    // Each suspend is paired with one resume: m_endPending, set before the worker starts, records
    // that the resume is still owed.
    m_search->SuspendStatusPoll();
    m_cancel = false;
    m_endPending = true;
    m_worker = std::thread([this] {
        m_search->SearchAgents(*this);
        // Posted after SearchAgents returns, so it stands in the queue behind everything the
        // search itself posted.
        QMetaObject::invokeMethod(this, [this] { OnSearchEnded(); }, Qt::QueuedConnection);
    });
}

// Runs on the worker. The batch is moved into the queued call, so the dialog's thread reads data
// the worker no longer holds.
void CNewUpsDlg::PostSearchResults(std::vector<AgentSearchResult> batch) {
    QMetaObject::invokeMethod(
        this, [this, batch = std::move(batch)] { OnResults(batch); }, Qt::QueuedConnection);
}

long CNewUpsDlg::SendSearchMessage(uint32_t code) {
    switch (code) {
    // Read directly from the atomic flag, so the worker gets its answer even while the dialog's
    // thread is blocked waiting for it.
    case AGENT_SEARCH_ASK_CANCEL: return m_cancel ? 1 : 0;
    case AGENT_SEARCH_NOT_STARTED:
        // Handed on without waiting: the dialog's thread may be waiting for
        // this worker to end.
        QMetaObject::invokeMethod(this, [this] { OnSearchFailed(); }, Qt::QueuedConnection);
        return 0;
    default: return 0;
    }
}

void CNewUpsDlg::PostSearchCutShort(std::string text) {
    QMetaObject::invokeMethod(
        this, [this, text = std::move(text)] { OnSearchCutShort(text); }, Qt::QueuedConnection);
}

void CNewUpsDlg::OnResults(const std::vector<AgentSearchResult>& batch) {
    // Each new result goes on top: the newest stands first.
    const QSignalBlocker blocker(m_list);
    // A batch of A, B ends up with B in row 0 and A in row 1, both above the rows of earlier
    // batches.
    for (const AgentSearchResult& result : batch) {
        std::string typeName;
        if (m_texts) m_texts->GetAgentTypeName(result.agentKind, typeName);
        auto* row = new QTreeWidgetItem;
        row->setText(0, QStringFromCp932(result.address));
        row->setText(1, QStringFromCp932(result.computerName));
        row->setText(2, QStringFromCp932(result.locationName));
        row->setText(3, QStringFromCp932(result.model));
        row->setText(4, QStringFromCp932(CutCp932(typeName, kMaxTypeName)));
        // The kind is kept as a number because OnOK needs it and column 4 holds only a display
        // name, possibly cut.
        row->setData(0, Qt::UserRole, result.agentKind);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        m_list->insertTopLevelItem(0, row);
    }
}

// Reached from the worker's queued call and directly from EndSearch. Whichever comes first clears
// m_endPending, and the other does nothing, so the poll is resumed once.
void CNewUpsDlg::OnSearchEnded() {
    if (!m_endPending) return;
    m_endPending = false;
    if (!m_cutShort) SetText(IDC_STATUS, LoadStringCp932(IDS_SEARCH_DONE));
    SetAnimation(false);
    // After a failed start OnSearchFailed has already set m_searchPending again, and
    // m_searchRunning then stays true, as in a new dialog.
    if (!m_searchPending) m_searchRunning = false;
    EnableSelectButtons();
    if (m_search) m_search->ResumeStatusPoll();
}

void CNewUpsDlg::OnSearchCutShort(const std::string& text) {
    // The rows listed stay; the status says the others went unsearched.
    m_cutShort = true;
    SetText(IDC_STATUS, text);
}

// Goes back to manual entry. With m_searchPending set again, the next switch to the list starts a
// new search.
void CNewUpsDlg::OnSearchFailed() {
    m_searchPending = true;
    m_mode = MODE_MANUAL;
    ApplyMode();
}

bool CNewUpsDlg::AnyChecked() const {
    for (int row = 0; row < m_list->topLevelItemCount(); ++row)
        if (m_list->topLevelItem(row)->checkState(0) == Qt::Checked) return true;
    return false;
}

void CNewUpsDlg::OnListItemChanged() {
    if (m_mode == MODE_LIST) EnableControl(IDOK, AnyChecked());
}

void CNewUpsDlg::SetAllChecks(bool checked) {
    {
        // Without the blocker every changed row would run OnListItemChanged and its scan of the
        // list; the single call after the block replaces them.
        const QSignalBlocker blocker(m_list);
        for (int row = 0; row < m_list->topLevelItemCount(); ++row)
            m_list->topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
    OnListItemChanged();
}

// Rebuilds m_entries from scratch, so a refused attempt leaves none behind. List mode takes one
// entry per checked row, manual mode exactly one.
bool CNewUpsDlg::OnOK() {
    m_entries.clear();
    if (m_mode == MODE_LIST) {
        for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = m_list->topLevelItem(row);
            if (item->checkState(0) != Qt::Checked) continue;
            UpsAgentEntry entry;
            entry.address = CutCp932(Cp932FromQString(item->text(0)), UpsAgentEntry::kMaxAddress);
            entry.hostName = CutCp932(Cp932FromQString(item->text(1)), UpsAgentEntry::kMaxHostName);
            entry.locationName = CutCp932(Cp932FromQString(item->text(2)), UpsAgentEntry::kMaxLocationName);
            entry.model = CutCp932(Cp932FromQString(item->text(3)), UpsAgentEntry::kMaxModel);
            entry.agentKind = item->data(0, Qt::UserRole).toInt();
            m_entries.push_back(std::move(entry));
        }
    } else {
        auto* address = Control<CIpAddressCtrl>(IDC_ADDRESS);
        bool complete = true;
        // Only a blank field counts as missing; a field holding 0 is filled.
        for (int field = 0; field < 4; ++field) complete = complete && !address->Field(field)->text().isEmpty();
        if (!complete) {
            Message(IDS_ENTER_ADDRESS);
            return false;
        }
        UpsAgentEntry entry;
        entry.address = Cp932FromQString(address->AddressText());
        entry.upsName = CutCp932(GetText(IDC_NAME), UpsAgentEntry::kMaxUpsName);
        const int index = m_kinds->currentIndex();
        entry.agentKind = index >= 0 ? m_kinds->itemData(index).toInt() : 0;
        m_entries.push_back(std::move(entry));
    }
    // Only list mode can get here with nothing, when no row is checked.
    if (m_entries.empty()) return false;
    m_cancel = true;
    return true;
}

// Order matters: the cancel flag is raised before waiting so the worker can see it, and the join
// comes before the end is handled. Clearing m_searchStarted makes a second call, from the
// destructor after done(), return early.
void CNewUpsDlg::EndSearch() {
    m_cancel = true;
    if (!m_searchStarted) return;
    m_searchStarted = false;
    // The dialog never goes while the worker still reports to it.
    if (m_search) m_search->WaitSearchEnd();
    if (m_worker.joinable()) m_worker.join();
    // The worker's end may still wait in the queue: the status poll is set
    // again all the same.
    OnSearchEnded();
}

// Ends the search before the base class closes the dialog, whatever the result code.
void CNewUpsDlg::done(int result) {
    EndSearch();
    CVelmoDialog::done(result);
}
