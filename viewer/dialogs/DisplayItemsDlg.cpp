/*
 * Edits the layout's column table through a list of checkable rows. FillList turns the table
 * positions into rows, and OnOK writes codes and check marks back by row number, so row r stands
 * for position r + 1 in both directions. Moving and checking rows changes only the widget until
 * OK, while the default button resets the table itself and fills the list again.
 */
#include "viewer/dialogs/DisplayItemsDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/LayoutSettings.h"
#include "viewer/document/TextLookup.h"

CDisplayItemsDlg::CDisplayItemsDlg(CLayoutSettings* layout, std::function<void()> saveLayout, QWidget* parent)
    : CVelmoDialog(parent), m_layout(layout), m_saveLayout(std::move(saveLayout)) {
    setWindowTitle(QStringLiteral("表示項目"));

    m_list = new QListWidget(this);
    m_list->setObjectName(ControlName(IDC_LIST));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    QPushButton* up = MakeButton(IDC_UP, QStringLiteral("上(&U)"));
    QPushButton* down = MakeButton(IDC_DOWN, QStringLiteral("下(&D)"));
    QPushButton* defaults = MakeButton(IDC_DEFAULT, QStringLiteral("デフォルト(&F)"));
    QPushButton* selectAll = MakeButton(IDC_SELECT_ALL, QStringLiteral("全て選択(&A)"));
    QPushButton* clearAll = MakeButton(IDC_CLEAR_ALL, QStringLiteral("全て解除(&R)"));

    auto* group = new QGroupBox(QStringLiteral("表示項目の選択(&L)"), this);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {up, down, defaults, selectAll, clearAll}) buttons->addWidget(button);
    buttons->addStretch();
    auto* inside = new QGridLayout(group);
    inside->addWidget(m_list, 0, 0);
    inside->addLayout(buttons, 0, 1);

    auto* layoutBox = new QVBoxLayout(this);
    layoutBox->addWidget(group);
    layoutBox->addWidget(MakeOkCancel());

    connect(up, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    connect(defaults, &QPushButton::clicked, this, &CDisplayItemsDlg::OnDefault);
    connect(selectAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
    connect(clearAll, &QPushButton::clicked, this, [this] { CheckAll(false); });
}

void CDisplayItemsDlg::OnInitDialog() { FillList(); }

void CDisplayItemsDlg::FillList() {
    m_list->clear();
    if (!m_layout) return;
    const auto& columns = m_layout->GetColumns();
    for (int position = 1; position < m_layout->GetColumnCount(); ++position) {
        const LayoutColumn& column = columns[static_cast<size_t>(position)];
        std::string title;
        CTextLookup::GetItemTitle(column.code, title);
        auto* item = new QListWidgetItem(QStringFromCp932(title), m_list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(column.visible ? Qt::Checked : Qt::Unchecked);
        // The column code travels with the item when it is moved, so OnOK can read the new order
        // from the rows alone.
        item->setData(Qt::UserRole, column.code);
    }
    if (m_list->count() > 0) m_list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
}

// Swaps the selected row with its neighbour: with step -1, row 2 is taken out and put back at row
// 1, and the old row 1 slides down to 2. At either end the target falls outside the list and
// nothing happens. takeItem gives up the list's ownership of the item and insertItem hands it
// back, so nothing may return between the two.
void CDisplayItemsDlg::MoveSelected(int step) {
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) return;
    const int row = m_list->row(selected.front());
    const int target = row + step;
    if (target < 0 || target >= m_list->count()) return;
    QListWidgetItem* item = m_list->takeItem(row);
    m_list->insertItem(target, item);
    m_list->setCurrentRow(target, QItemSelectionModel::ClearAndSelect);
    m_list->scrollToItem(item);
    m_list->setFocus();
}

// Refilling drops moves and check marks not yet written by OnOK, since the rows are rebuilt from
// the reset table.
void CDisplayItemsDlg::OnDefault() {
    if (!m_layout) return;
    m_layout->SetDefaults();
    FillList();
}

void CDisplayItemsDlg::CheckAll(bool checked) {
    for (int row = 0; row < m_list->count(); ++row) m_list->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

bool CDisplayItemsDlg::OnOK() {
    if (!m_layout) return true;
    // Has to come before the loop: once the loop runs, table positions may already hold other
    // items than the columns whose widths are being stored.
    if (m_saveLayout) m_saveLayout();
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        const int code = item->data(Qt::UserRole).toInt();
        if (code == 0) continue;
        const int position = row + 1;
        if (position >= MAX_LAYOUT_COLUMNS) break;
        // The old flag is read before SetColumnVisible replaces it. A position that was hidden
        // gets a default width, requested only after SetColumnItem has put the new code in place;
        // a position already visible skips that call.
        const bool wasHidden = !m_layout->GetColumns()[static_cast<size_t>(position)].visible;
        m_layout->SetColumnItem(position, code);
        if (wasHidden) m_layout->SetDefaultWidth(position);
        m_layout->SetColumnVisible(position, item->checkState() == Qt::Checked);
    }
    return true;
}
