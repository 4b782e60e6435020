/*
 * Runs a collector scan while the dialog is open and lists what it finds. The scan's reports come
 * in through the Post methods, which queue them to the dialog's thread, where the On methods
 * change the widgets. The dialog starts the scan by posting SCAN_STATE_STARTED to itself, and
 * m_started records that a Stop is owed. Both done and the destructor pay it through StopScan, so
 * the scan object must outlive the dialog.
 */
#include "viewer/dialogs/CollectorSearchDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr uint32_t IDS_ADDRESS_COLUMN = 62503;
constexpr uint32_t IDS_VERSION_COLUMN = 62504;
constexpr uint32_t IDS_OS_COLUMN = 62505;
constexpr uint32_t IDS_SEARCHING = 62521;
constexpr uint32_t IDS_SEARCH_DONE = 62522;
constexpr uint32_t IDS_SEARCH_CUT_SHORT = 63002;

}  // namespace

CCollectorSearchDlg::CCollectorSearchDlg(CollectorScan* scan, QWidget* parent) : CVelmoDialog(parent), m_scan(scan) {
    setWindowTitle(QStringLiteral("データ収集検索"));

    QLineEdit* host = MakeEdit(IDC_HOST, kMaxHost);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(ControlName(IDC_LIST));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The search animation: a busy bar while the scan runs.
    m_animation = new QProgressBar(this);
    m_animation->setObjectName(ControlName(IDC_ANIMATION));
    m_animation->setTextVisible(false);
    // A range of 0 to 1 with the value 0 shows an empty, resting bar.
    m_animation->setRange(0, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(QStringLiteral("ログイン先(&L)"), host));
    layout->addWidget(host);
    layout->addWidget(MakeLabel(QStringLiteral("ログイン先データ収集一覧(&A)"), m_list));
    layout->addWidget(m_list);
    layout->addWidget(m_animation);
    layout->addWidget(MakeLabel(QString(), nullptr, IDC_STATUS));
    layout->addWidget(MakeOkCancel());

    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CCollectorSearchDlg::OnItemChanged);
}

// Covers a dialog destroyed without passing through done. The scan holds a pointer to this window
// and must not report to it any longer.
CCollectorSearchDlg::~CCollectorSearchDlg() { StopScan(); }

void CCollectorSearchDlg::OnInitDialog() {
    m_list->setHeaderLabels(
        {LoadQString(IDS_ADDRESS_COLUMN), LoadQString(IDS_VERSION_COLUMN), LoadQString(IDS_OS_COLUMN)});
    m_list->header()->setDefaultAlignment(Qt::AlignLeft);
    m_list->setColumnWidth(0, 100);
    m_list->setColumnWidth(1, 120);
    m_list->setColumnWidth(2, 120);
    FitListWidth();
    SetText(IDC_HOST, m_host);
    if (m_scan) m_scan->SetLocalNetwork();
    // Queued instead of called directly, because OnScanState starts the scan only in a visible
    // dialog and the window may not be shown yet at this point.
    PostScanState(SCAN_STATE_STARTED);
}

void CCollectorSearchDlg::PostScanState(uint32_t state) {
    // A queued call runs later in the dialog's event loop, whichever thread posts it, and Qt drops
    // it if the dialog is destroyed first. The state is captured by value, as the caller will have
    // returned by then.
    QMetaObject::invokeMethod(this, [this, state] { OnScanState(state); }, Qt::QueuedConnection);
}

void CCollectorSearchDlg::PostCollectorFound(CollectorFound found) {
    QMetaObject::invokeMethod(
        this, [this, found = std::move(found)] { OnCollectorFound(found); }, Qt::QueuedConnection);
}

void CCollectorSearchDlg::PostScanCutShort(int error) {
    QMetaObject::invokeMethod(this, [this, error] { OnScanCutShort(error); }, Qt::QueuedConnection);
}

void CCollectorSearchDlg::OnScanState(uint32_t state) {
    if (state == SCAN_STATE_STARTED) {
        // A dialog that has closed meanwhile starts nothing.
        if (!isVisible() || m_started) return;
        ShowSearching(true);
        // Set before Start, so that even a start that fails is followed by a Stop and a second
        // STARTED is ignored. It also stays set when the scan reports its end, so closing the
        // dialog still calls Stop.
        m_started = true;
        // Without a scanner, or when it refuses to start, the display goes straight back to the
        // finished state.
        if (!m_scan || !m_scan->Start(this, m_port)) ShowSearching(false);
    } else if (state == SCAN_STATE_DONE) {
        ShowSearching(false);
    }
}

void CCollectorSearchDlg::ShowSearching(bool on) {
    m_searching = on;
    // A range of 0 to 0 is how QProgressBar shows a moving busy indicator; 0 to 1 brings the
    // resting bar back.
    m_animation->setRange(0, on ? 0 : 1);
    m_animation->setValue(0);
    Control<QLabel>(IDC_STATUS)->setText(LoadQString(on ? IDS_SEARCHING : IDS_SEARCH_DONE));
}

void CCollectorSearchDlg::OnScanCutShort(int error) {
    // The hosts listed stay; the status says that others went unsearched.
    ShowSearching(false);
    // This has to follow ShowSearching(false), which writes the normal end text into the same
    // label. The error number is appended, so error 5 ends the text with " [5]".
    Control<QLabel>(IDC_STATUS)->setText(LoadQString(IDS_SEARCH_CUT_SHORT) + QStringLiteral(" [%1]").arg(error));
}

void CCollectorSearchDlg::OnCollectorFound(const CollectorFound& found) {
    // The address identifies a collector: a second answer from a listed address is dropped, and
    // the first one's version and system stay.
    const QString address = QStringFromCp932(found.address);
    for (int row = 0; row < m_list->topLevelItemCount(); ++row)
        if (m_list->topLevelItem(row)->text(0) == address) return;
    auto* item = new QTreeWidgetItem;
    item->setText(0, address);
    item->setText(1, QStringFromCp932(found.version));
    item->setText(2, QStringFromCp932(found.osName));
    m_list->insertTopLevelItem(0, item);
    // A longer text widens its column rather than being cut.
    for (int column = 0; column < m_list->columnCount(); ++column) {
        // resizeColumnToContents may also shrink a column, so the earlier width serves as a lower
        // bound: at 100, contents of 80 leave 100 and contents of 130 give 130.
        const int width = m_list->columnWidth(column);
        m_list->resizeColumnToContents(column);
        m_list->setColumnWidth(column, std::max(width, m_list->columnWidth(column)));
    }
    FitListWidth();
}

void CCollectorSearchDlg::FitListWidth() {
    // All columns show without scrolling; the window grows with the list.
    m_list->setMinimumWidth(m_list->header()->length() + 2 * m_list->frameWidth() +
                            m_list->verticalScrollBar()->sizeHint().width());
}

void CCollectorSearchDlg::OnItemChanged() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // A cleared selection leaves the host field alone, so a typed host isn't lost.
    if (!selected.isEmpty()) Control<QLineEdit>(IDC_HOST)->setText(selected.first()->text(0));
}

bool CCollectorSearchDlg::OnOK() {
    m_host = GetText(IDC_HOST);
    return true;
}

void CCollectorSearchDlg::StopScan() {
    if (!m_started) return;
    // Cleared before Stop, so the destructor doesn't stop the scan again after done has.
    m_started = false;
    if (m_scan) m_scan->Stop();
}

void CCollectorSearchDlg::done(int result) {
    // The scan ends (and its thread with it) before the window goes.
    StopScan();
    ShowSearching(false);
    CVelmoDialog::done(result);
}
