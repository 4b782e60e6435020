/*
 * Lists the users of a UserListSource in a two-column tree and turns the buttons into commands on
 * that source. The constructor only builds and wires the controls; texts and rows come in
 * OnInitDialog, which needs the user list downloaded first. A selection runs through OnItemChanged
 * into m_current, the row that the delete and properties handlers then act on. Each row carries
 * its user number, from which its role text and the administrator checks follow. The handlers ask
 * the source first and touch the rows after it has answered, blocking the list's signals while
 * rows are replaced or removed.
 */
#include "viewer/dialogs/UserListDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "viewer/dialogs/ColumnWidths.h"
#include "viewer/dialogs/NewUserDlg.h"
#include "viewer/dialogs/UserPropDlg.h"
#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr uint32_t IDS_PROPERTIES_SUFFIX = 61557;
constexpr uint32_t IDS_DELETE_QUESTION = 61579;
constexpr uint32_t IDS_NAME_COLUMN = 62571;
constexpr uint32_t IDS_DESCRIPTION_COLUMN = 62572;
constexpr uint32_t IDS_ADMINISTRATOR = 62573;
constexpr uint32_t IDS_GENERAL_USER = 62574;

// The row text taken as a user name: a name buffer of 64 bytes.
constexpr size_t kMaxRowName = 63;

constexpr int kNameColumnWidth = 200;
constexpr int kDescriptionColumnWidth = 80;

}  // namespace

// The source is kept as a plain pointer and not deleted here, so it must outlive the dialog. Null
// is allowed: OnInitDialog then ends the dialog.
CUserListDlg::CUserListDlg(UserListSource* users, QWidget* parent) : CVelmoDialog(parent), m_users(users) {
    setWindowTitle(QStringLiteral("ユーザ一覧"));

    m_list = new QTreeWidget(this);
    m_list->setObjectName(ControlName(IDC_LIST));
    m_list->setRootIsDecorated(false);
    // At most one row can be selected, which is why OnItemChanged looks at the first selected item
    // only.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    QPushButton* add = MakeButton(IDC_ADD, QStringLiteral("追加(&A)"));
    QPushButton* remove = MakeButton(IDC_DELETE, QStringLiteral("削除(&D)"));

    auto* group = new QGroupBox(this);
    group->setObjectName(ControlName(IDC_GROUP));
    QPushButton* properties = MakeButton(IDC_PROPERTIES, QStringLiteral("プロパティの変更(&P)"));
    auto* hint = MakeLabel(QStringLiteral("ユーザ名、パスワード、所属するグループ、またはそのアクセス権を変更するには、"
                                          "[プロパティの変更]をクリックして下さい。"));
    hint->setWordWrap(true);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(hint);
    auto* propertiesRow = new QHBoxLayout;
    propertiesRow->addStretch(1);
    propertiesRow->addWidget(properties);
    groupLayout->addLayout(propertiesRow);

    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch(1);
    listButtons->addWidget(add);
    listButtons->addWidget(remove);

    auto* close = new QDialogButtonBox(this);
    QPushButton* closeButton = close->addButton(QStringLiteral("閉じる"), QDialogButtonBox::AcceptRole);
    closeButton->setObjectName(ControlName(IDOK));
    connect(close, &QDialogButtonBox::accepted, this, &CVelmoDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(QStringLiteral("ユーザ一覧(&L)"), m_list));
    layout->addWidget(m_list);
    layout->addLayout(listButtons);
    layout->addWidget(group);
    layout->addWidget(close);

    connect(add, &QPushButton::clicked, this, &CUserListDlg::OnAdd);
    connect(remove, &QPushButton::clicked, this, &CUserListDlg::OnDelete);
    connect(properties, &QPushButton::clicked, this, &CUserListDlg::OnProperties);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CUserListDlg::OnItemChanged);
}

void CUserListDlg::OnInitDialog() {
    m_list->setHeaderLabels({LoadQString(IDS_NAME_COLUMN), LoadQString(IDS_DESCRIPTION_COLUMN)});
    m_list->header()->setDefaultAlignment(Qt::AlignLeft);
    SetColumnWidths();

    size_t count = 0;
    // Runs before the dialog shows, so without a source or a downloaded list DoModal returns
    // Rejected and no empty list appears.
    if (!m_users || !m_users->GetUserList(count)) {
        EndDialog(QDialog::Rejected);
        return;
    }
    FillRows();
    // With an empty table this does nothing and m_current stays -1; the call after it then still
    // disables the delete button.
    SelectRow(0);
    EnableDelete();
}

void CUserListDlg::SetColumnWidths() {
    // Widths in pixels of the layout font, scaled to the list's; the
    // description column holds either role whole. Both columns show without
    // scrolling sideways.
    const CColumnWidths widths(m_list->font());
    const QStringList roles{LoadQString(IDS_ADMINISTRATOR), LoadQString(IDS_GENERAL_USER)};
    // The item view keeps the focus margin plus one pixel free on both sides of a text: a style
    // margin of 2 gives 2 * (2 + 1) = 6 pixels.
    const int textMargin = 2 * (m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1);
    m_list->setColumnWidth(0, widths.Shown(kNameColumnWidth));
    m_list->setColumnWidth(1, std::max(widths.Shown(kDescriptionColumnWidth),
                                       FittingColumnWidth(*m_list->header(), 1, m_list->fontMetrics(), roles, textMargin)));
    // The scroll bar's width is reserved even while it is hidden, so a growing list doesn't
    // squeeze the columns when it appears.
    m_list->setMinimumWidth(m_list->columnWidth(0) + m_list->columnWidth(1) + 2 * m_list->frameWidth() +
                            m_list->verticalScrollBar()->sizeHint().width());
}

// Rebuilds the rows in slot order. Clearing drops the selection, and the blocker keeps
// OnItemChanged from running on a half-filled list. m_current is left as it was and may now point
// at another user, so a caller with a selection has to set it again.
void CUserListDlg::FillRows() {
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    for (size_t slot = 0; slot < m_users->GetUserCount(); ++slot)
        AppendRow(m_users->GetUserName(slot), m_users->GetUserId(slot));
}

void CUserListDlg::AppendRow(const std::string& name, uint32_t number) {
    auto* row = new QTreeWidgetItem(m_list);
    row->setText(0, QStringFromCp932(name));
    row->setText(1, LoadQString(number == kAdministrator ? IDS_ADMINISTRATOR : IDS_GENERAL_USER));
    // The number travels with the row, so it stays right when rows above are removed and the row's
    // index no longer equals the slot.
    row->setData(0, Qt::UserRole, number);
}

// Gives 0 for a row that doesn't exist, -1 included. That differs from kAdministrator, so callers
// check the range separately.
uint32_t CUserListDlg::RowNumber(int row) const {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    return item ? item->data(0, Qt::UserRole).toUInt() : 0;
}

void CUserListDlg::SetCaption(const QString& text) { Control<QGroupBox>(IDC_GROUP)->setTitle(text); }

void CUserListDlg::SelectRow(int row) {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item) return;
    m_list->setCurrentItem(item);
    item->setSelected(true);
    m_list->setFocus();
    // Called directly because no selection signal comes when the row was selected already. After a
    // signal it runs a second time with the same result.
    OnItemChanged();
}

void CUserListDlg::OnItemChanged() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // When the selection becomes empty, caption and m_current keep the last chosen row; OnDelete
    // resets them itself when no row is left to choose.
    if (!selected.isEmpty()) {
        QTreeWidgetItem* item = selected.first();
        SetCaption(item->text(0) + LoadQString(IDS_PROPERTIES_SUFFIX));
        m_current = m_list->indexOfTopLevelItem(item);
    }
    EnableDelete();
}

// With three rows, m_current from 0 to 2 can enable the button, while -1 or 3 disables it; the
// administrator's row disables it as well.
void CUserListDlg::EnableDelete() {
    EnableControl(IDC_DELETE, m_current >= 0 && m_current < m_list->topLevelItemCount() &&
                                  RowNumber(m_current) != kAdministrator);
}

void CUserListDlg::OnAdd() {
    if (!m_users || m_users->GetUserNumber() != kAdministrator) return;
    CNewUserDlg dlg(this);
    // The root is fetched at each call and not stored, so the group selection works on the tree
    // the source holds at that moment.
    dlg.RightsList()->SetRootSource([users = m_users]() { return users->GetRootNode(); });
    if (dlg.DoModal() != QDialog::Accepted) return;
    if (!m_users->CheckGroups(dlg.RightsList()->m_names, dlg.RightsList()->m_rights)) return;

    int32_t number = -1;
    bool created = false;
    const bool added = m_users->AddUser(dlg.m_name, dlg.m_password, dlg.RightsList()->m_rights, number, created);
    if (added) AppendRow(dlg.m_name, static_cast<uint32_t>(number));
    // A user the collector made is in the table from now on, also when some
    // of its groups were refused (its number is known only from the list).
    if (added || created) {
        size_t count = 0;
        // The download stands first so that it runs after a complete add too and the table learns
        // the new user. The rows are rebuilt only when the add was incomplete, since a complete
        // one has appended its row already.
        if (m_users->GetUserList(count) && !added) {
            // The chosen user is remembered by number because the rebuild can move it: user 7 in
            // row 2 may come back in row 3.
            const uint32_t current = RowNumber(m_current);
            FillRows();
            for (int row = 0; row < m_list->topLevelItemCount(); ++row)
                if (RowNumber(row) == current) {
                    // With the signal blocked OnItemChanged doesn't run, so m_current is set by
                    // hand here and the delete button is updated after the loop.
                    const QSignalBlocker blocker(m_list);
                    m_list->setCurrentItem(m_list->topLevelItem(row));
                    m_list->topLevelItem(row)->setSelected(true);
                    m_current = row;
                }
            EnableDelete();
        }
    }
}

void CUserListDlg::OnDelete() {
    if (!m_users || m_current < 0 || m_current >= m_list->topLevelItemCount()) return;
    // Taken before the question and the removal, so the rest of the method doesn't depend on
    // m_current staying the same.
    const int row = m_current;
    const int above = row - 1;
    const uint32_t number = RowNumber(row);
    if (number == kAdministrator) return;
    const QString name = m_list->topLevelItem(row)->text(0);
    if (ShowMessageBoxText(this, name + LoadQString(IDS_DELETE_QUESTION), MbButtons::OkCancel) != MbResult::Ok)
        return;
    if (!m_users->DeleteUser(number)) return;

    size_t count = 0;
    // Brings the table's slots up to date. The deleted user's row is removed below whether or not
    // this download succeeds.
    m_users->GetUserList(count);
    {
        // Removing a row can move the selection to a neighbour; unblocked, OnItemChanged would
        // change m_current halfway through.
        const QSignalBlocker blocker(m_list);
        // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
        delete m_list->takeTopLevelItem(row);
        m_list->clearSelection();
    }
    // Deleting row 3 selects row 2. Deleting row 0 gives -1, so nothing is selected.
    if (above >= 0) {
        SelectRow(above);
    } else {
        // No row is chosen any more: the next delete must not take the row
        // that moved up into this place.
        SetCaption(QString());
        m_current = -1;
        EnableDelete();
    }
}

void CUserListDlg::OnProperties() {
    if (!m_users || m_current < 0 || m_current >= m_list->topLevelItemCount()) return;
    QTreeWidgetItem* item = m_list->topLevelItem(m_current);
    // The row's text, back in CP932 and cut to the name length, is the key for finding the slot;
    // the row index is not used as one.
    const std::string name = CutCp932(Cp932FromQString(item->text(0)), kMaxRowName);
    int slot = -1;
    // A user the table doesn't hold (any more) is left alone.
    if (!m_users->FindUser(name, slot) || slot < 0 || static_cast<size_t>(slot) >= m_users->GetUserCount()) return;
    const auto at = static_cast<size_t>(slot);

    CUserPropDlg dlg(m_users, this);
    dlg.m_name = name;
    dlg.m_password = m_users->GetUserPassword(at);
    dlg.m_userNumber = m_users->GetUserId(at);
    dlg.m_fromUserList = true;
    if (dlg.DoModal() != QDialog::Accepted) return;

    const CRightsListCtrl& rights = *dlg.RightsList();
    // One bit for each changed part: a new name and new rights give 1 | 4 = 5. OK without a change
    // gives 0, and nothing is sent.
    uint32_t changes = 0;
    if (dlg.m_nameChanged) changes |= CHANGE_NAME;
    if (dlg.m_passwordChanged) changes |= CHANGE_PASSWORD;
    if (rights.m_changed) changes |= CHANGE_RIGHTS;
    if (changes == 0) return;
    if ((changes & CHANGE_RIGHTS) && !m_users->CheckGroups(rights.m_names, rights.m_rights)) return;

    UserPartsAccepted accepted;
    if (!m_users->ModifyUser(changes, dlg.m_userNumber, dlg.m_name, dlg.m_password, rights.m_rights, accepted))
        return;
    // The accepted flags start as true, so they alone don't tell that a part was sent; its change
    // bit is tested with them.
    if ((changes & CHANGE_NAME) && accepted.name) {
        const QString shown = QStringFromCp932(dlg.m_name);
        item->setText(0, shown);
        SetCaption(shown);
        // Row and table must carry the same name, because the next OnProperties looks the row's
        // text up in the table.
        m_users->SetUserName(at, dlg.m_name);
    }
    if ((changes & CHANGE_PASSWORD) && accepted.password) m_users->SetUserPassword(at, dlg.m_password);
    if ((changes & CHANGE_RIGHTS) && accepted.rights) m_users->SetUserGroups(at, rights.m_names, rights.m_rights);
}
