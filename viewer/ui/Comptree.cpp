/*
 * Ties the tree control to the document: tree signals change the document's selected, target and
 * current-group nodes or move a node, and document messages arriving at OnChangeHint refresh the
 * tree. Commands are not carried out here. OnCommand stores the right-clicked node as the
 * document's target and then asks the main window to run the id, so the target has to be set
 * first. A drag passes through begin, move and drop, which share m_dragging, the snapshot of the
 * dragged node and the id of the highlighted row.
 */
#include "viewer/ui/Comptree.h"

#include "viewer/document/VelmoDoc.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QThread>
#include <QVBoxLayout>

#include <vector>

#include "common/AgentKinds.h"
#include "common/StatusBits.h"
#include "viewer/dialogs/NodeImages.h"
#include "viewer/document/TextLookup.h"
#include "viewer/ui/FrameHost.h"
#include "viewer/ui/UpsTreeCtrl.h"

namespace {

struct MenuItem {
    uint32_t id;
    const char* text;
};

// Labels looked up by id. An id that PopupItems lists but this table lacks would show as an entry
// without text.
const MenuItem kMenuItems[] = {
    {CComptree::ID_NEW_GROUP, "新しいグループ(&G)"},
    {CComptree::ID_NEW_UPS, "新しいUPS(&U)"},
    {CComptree::ID_NEW_DEVICE, "新しい機器(&E)..."},
    {CComptree::ID_DELETE, "削除(&D)"},
    {CComptree::ID_PROPERTIES, "プロパティ(&P)"},
    {CComptree::ID_ACKNOWLEDGE, "確認済みにする(&A)"},
    {CComptree::ID_UNACKNOWLEDGE, "未確認にする(&U)"},
    {CComptree::ID_SCHEDULE, "スケジューラ設定(&S)"},
    {CComptree::ID_UPS_MONITOR, "詳細モニタ(&M)"},
    {CComptree::ID_PING, "ping(&I)"},
    {CComptree::ID_TREE_SHUTDOWN, "シャットダウン(&O)"},
    {CComptree::ID_POWER_ON, "電源投入(&W)"},
};

QString MenuText(uint32_t id) {
    for (const MenuItem& item : kMenuItems)
        if (item.id == id) return QString::fromUtf8(item.text);
    return QString();
}

// The items of each popup, by position: root, group, UPS, PC, and UPS and
// PC with ping.
std::vector<uint32_t> PopupItems(int position) {
    using T = CComptree;
    // The numbers must agree with the choice in BuildContextMenu. Positions 4 and 5 are 2 and 3
    // with ID_PING added, so a change to one of a pair usually belongs in the other.
    switch (position) {
    case 0: return {T::ID_NEW_GROUP, T::ID_NEW_UPS, T::ID_PROPERTIES, T::ID_SCHEDULE, T::ID_TREE_SHUTDOWN, T::ID_POWER_ON};
    case 1: return {T::ID_NEW_UPS, T::ID_DELETE, T::ID_PROPERTIES, T::ID_SCHEDULE, T::ID_TREE_SHUTDOWN, T::ID_POWER_ON};
    case 2:
        return {T::ID_NEW_DEVICE, T::ID_DELETE,  T::ID_PROPERTIES,    T::ID_ACKNOWLEDGE, T::ID_UNACKNOWLEDGE,
                T::ID_SCHEDULE,   T::ID_UPS_MONITOR, T::ID_TREE_SHUTDOWN, T::ID_POWER_ON};
    case 3: return {T::ID_PROPERTIES, T::ID_DELETE};
    case 4:
        return {T::ID_NEW_DEVICE, T::ID_DELETE,      T::ID_PROPERTIES, T::ID_ACKNOWLEDGE,      T::ID_UNACKNOWLEDGE,
                T::ID_SCHEDULE,   T::ID_UPS_MONITOR, T::ID_PING,       T::ID_TREE_SHUTDOWN, T::ID_POWER_ON};
    case 5: return {T::ID_PROPERTIES, T::ID_PING, T::ID_DELETE};
    default: return {};
    }
}

// The commands a context menu hands to the main window.
bool IsForwarded(uint32_t id) {
    // ID_TREE_SHUTDOWN is absent because OnCommand translates it to ID_UPS_SHUTDOWN before asking
    // here; an id not listed is dropped silently.
    switch (id) {
    case CComptree::ID_NEW_GROUP:
    case CComptree::ID_NEW_UPS:
    case CComptree::ID_SCHEDULE:
    case CComptree::ID_UPS_MONITOR:
    case CComptree::ID_PING:
    case CComptree::ID_POWER_ON:
    case 32801:
    case CComptree::ID_DELETE:
    case CComptree::ID_NEW_DEVICE:
    case CComptree::ID_ACKNOWLEDGE:
    case CComptree::ID_UNACKNOWLEDGE:
    case CComptree::ID_PROPERTIES: return true;
    default: return false;
    }
}

}  // namespace

CComptree::CComptree(CVelmoDoc& doc, IFrameHost& host, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_host(host), m_tree(new CUpsTreeCtrl(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    m_tree->SetImageList(MakeNodeImageList());
    // The tree asks for the root through this function instead of holding a pointer, so it gets
    // null while the document is logged out.
    m_tree->SetRootSource([this]() -> CTreeNode* { return m_doc.IsLoggedIn() ? m_doc.GetRootNode() : nullptr; });

    connect(m_tree, &CNodeTreeCtrl::treeSelChanged, this, &CComptree::OnTreeSelChanged);
    // The open or closed state is written to the document's node; an id the document no longer
    // knows is ignored.
    connect(m_tree, &CUpsTreeCtrl::treeExpanded, this, [this](uint32_t nodeId, bool expanded) {
        if (CTreeNode* node = m_doc.FindNodeById(nodeId)) node->SetExpanded(expanded);
    });
    connect(m_tree, &CUpsTreeCtrl::treeRClick, this, &CComptree::OnTreeRClick);
    connect(m_tree, &CUpsTreeCtrl::treeBeginDrag, this, &CComptree::OnTreeBeginDrag);
    connect(m_tree, &CUpsTreeCtrl::treeDragMove, this, &CComptree::OnTreeDragMove);
    connect(m_tree, &CUpsTreeCtrl::treeDrop, this, &CComptree::OnTreeDrop);
    // Announces the node to the views without touching the document's selection, target or current
    // group, unlike OnTreeSelChanged.
    connect(m_tree, &CUpsTreeCtrl::nodeSelected, this,
            [this](uint32_t nodeId) { m_doc.NotifyViews(WM_NODE_SELECTED, nodeId, 0); });
    // The target is set before the command runs because the main window's commands work on the
    // document's target node.
    connect(m_tree, &CUpsTreeCtrl::monitorRequested, this, [this](uint32_t nodeId) {
        m_doc.SetTargetNode(nodeId);
        m_host.RunCommand(ID_UPS_MONITOR);
    });
}

CComptree::~CComptree() = default;

long CComptree::OnChangeHint(uint32_t message, uint32_t nodeId, long value) {
    // Widgets may be touched only from their own thread, so a call from another one is queued to
    // it. That caller gets 0 at once, before the tree has changed; the message's values are
    // captured by copy for the later call.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, message, nodeId, value] { OnChangeHint(message, nodeId, value); }, Qt::QueuedConnection);
        return 0;
    }
    switch (message) {
    case WM_CONFIG_LOADED: m_tree->FillTree(nodeId); break;
    case WM_CONFIG_CHANGED:
        // Override cursors stack in Qt, so this call needs its matching restore after the resync.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_tree->Resync(nodeId);
        QApplication::restoreOverrideCursor();
        break;
    case WM_STATUS_CHANGED: m_tree->ResetImages(); break;
    case WM_BLINK: m_tree->OnBlinkTick(); break;
    default: break;
    }
    return 0;
}

// ---- Selection ----

void CComptree::OnTreeSelChanged(uint32_t oldNodeId, uint32_t newNodeId) {
    // A new node that the document cannot find leaves the old selection marks and the target
    // untouched.
    CTreeNode* node = m_doc.FindNodeById(newNodeId);
    if (!node) return;
    if (CTreeNode* old = m_doc.FindNodeById(oldNodeId)) old->SetSelected(false);
    node->SetSelected(true);
    m_doc.SetSelectedNode(newNodeId);
    m_doc.SetTargetNode(newNodeId);
    // The current group is the group around the selected node. With group 5 holding UPS 8 and PC 9
    // under that UPS, selecting 8 or 9 gives 5, while selecting a group or the root gives that
    // node itself.
    uint32_t current = newNodeId;
    if (node->IsUps() && node->GetParent()) {
        current = node->GetParent()->GetId();
    } else if (node->IsPc() && node->GetParent()) {
        const CTreeNode* group = node->GetParent()->GetParent();
        // A PC whose UPS has no parent falls back to the UPS's own id.
        current = group ? group->GetId() : node->GetParent()->GetId();
    }
    m_doc.SetCurrentGroup(current);
    m_tree->UpdateGroupHighlight(0);
    // Sent last, because receivers such as the UPS list read the current group from the document
    // when this message arrives.
    m_doc.NotifyViews(WM_NODE_SELECTED, newNodeId, 0);
}

// ---- Context menu ----

std::unique_ptr<QMenu> CComptree::BuildContextMenu(uint32_t nodeId) {
    if (!m_doc.IsLoggedIn()) return nullptr;
    const CTreeNode* node = m_doc.FindNodeById(nodeId);
    if (!node) return nullptr;
    const bool ping = m_doc.IsPingConfigured();
    // The root is recognised by its missing parent and must be tested before IsGroup. A UPS gets
    // position 4 when ping is configured and 2 when not; a PC gets 5 or 3.
    int position = 1;
    if (!node->GetParent()) position = 0;
    else if (node->IsGroup()) position = 1;
    else if (node->IsUps()) position = ping ? 4 : 2;
    else position = ping ? 5 : 3;

    auto menu = std::make_unique<QMenu>(this);
    for (uint32_t id : PopupItems(position)) {
        QAction* action = menu->addAction(MenuText(id));
        // The id travels in the action's data, which OnTreeRClick reads back once an entry is
        // chosen.
        action->setData(id);
        bool enabled = true;
        // The acknowledgement and monitor entries depend on the UPS itself; the capability tests
        // below also apply to the root, groups and PCs.
        if (node->IsUps()) {
            if (id == ID_ACKNOWLEDGE) enabled = (node->GetFlags() & MON_ACKNOWLEDGED) == 0;
            if (id == ID_UNACKNOWLEDGE) enabled = (node->GetFlags() & MON_ACKNOWLEDGED) != 0;
            if (id == ID_UPS_MONITOR) enabled = node->GetKind() != AGENT_SNMP_UPSMIB;
        }
        if (id == ID_SCHEDULE) enabled = HasCapability(node, CAP_SCHEDULE);
        if (id == ID_TREE_SHUTDOWN) enabled = HasCapability(node, CAP_SHUTDOWN);
        if (id == ID_POWER_ON) enabled = HasCapability(node, CAP_POWER_ON);
        if (id == ID_PING) enabled = HasCapability(node, CAP_PING);
        action->setEnabled(enabled);
    }
    return menu;
}

void CComptree::OnTreeRClick(uint32_t nodeId, const QPoint& globalPos) {
    std::unique_ptr<QMenu> menu = BuildContextMenu(nodeId);
    if (!menu) return;
    // Stored before the menu opens, since OnCommand takes the target from this member and not from
    // a parameter.
    m_rightClickedId = nodeId;
    // The menu runs the event loop: its command goes to the node clicked,
    // or nowhere when a reload took it meanwhile.
    const CNodeSnapshot clicked = m_doc.TakeSnapshot(nodeId);
    QPointer<CComptree> alive(this);
    QAction* chosen = menu->exec(globalPos);
    // A menu closed without a choice returns null and runs nothing.
    if (!alive || !chosen || !m_doc.FindSameNode(clicked)) return;
    OnCommand(chosen->data().toUInt());
}

void CComptree::OnCommand(uint32_t id) {
    if (m_doc.IsLoggedIn()) m_doc.SetTargetNode(m_rightClickedId);
    if (m_rightClickedId == 0) return;
    // The tree's shutdown id 32821 has no entry among the window's commands, so it is replaced by
    // ID_UPS_SHUTDOWN (32783).
    if (id == ID_TREE_SHUTDOWN) m_host.RunCommand(ID_UPS_SHUTDOWN);
    else if (IsForwarded(id)) m_host.RunCommand(id);
}

// ---- Drag and drop ----

void CComptree::OnTreeBeginDrag(uint32_t nodeId) {
    if (!m_tree->FindItemByNode(nodeId).isValid()) return;
    // The snapshot is taken at the start, so the drop can tell whether the document still holds
    // the same entry.
    m_dragged = m_doc.TakeSnapshot(nodeId);
    m_dragging = true;
    m_tree->viewport()->setCursor(Qt::DragMoveCursor);
}

void CComptree::OnTreeDragMove(const QPoint& pos) {
    if (!m_dragging) return;
    const uint32_t over = m_tree->GetItemNode(m_tree->indexAt(pos));
    // Over empty space the last highlighted row stays highlighted, though a drop there does
    // nothing.
    if (over != 0) SetDropHighlight(over);
}

void CComptree::OnTreeDrop(const QPoint& pos) {
    if (!m_dragging) return;
    m_dragging = false;
    m_tree->viewport()->unsetCursor();
    SetDropHighlight(0);
    // The event loop ran while the mouse moved: the node dragged moves only
    // while it is still that entry; the drop item is what the tree shows now.
    const CNodeSnapshot dragged = m_dragged;
    m_dragged = CNodeSnapshot();
    const uint32_t drop = m_tree->GetItemNode(m_tree->indexAt(pos));
    // Refuses a drop on empty space, on the node itself and anywhere in its own subtree, where a
    // move would make the node its own ancestor. This return comes before the timer is stopped, so
    // the poll keeps its rhythm.
    if (drop == 0 || drop == dragged.GetId() || IsAncestorOrSelf(dragged.GetId(), drop)) return;

    // The status poll is held off while the document moves the node and the tree is rebuilt to
    // match.
    m_host.KillTimer(ID_TIMER_POLL);
    if (m_doc.MoveNode(dragged, m_doc.TakeSnapshot(drop))) {
        // The tree follows the document: the item leaves its old parent and
        // joins the new one in sorted place.
        m_tree->Resync(0);
        m_tree->ResetImages();
    }
    // Outside the condition on purpose of order: the poll must start again after a refused move
    // too, 5000 ms from now.
    m_host.SetTimer(ID_TIMER_POLL, 5000);
}

// Climbs the tree control's items from nodeId up, not the document's nodes. A nodeId that has no
// item gives false.
bool CComptree::IsAncestorOrSelf(uint32_t ancestorId, uint32_t nodeId) const {
    for (QModelIndex index = m_tree->FindItemByNode(nodeId); index.isValid(); index = index.parent())
        if (m_tree->GetItemNode(index) == ancestorId) return true;
    return false;
}

void CComptree::SetDropHighlight(uint32_t nodeId) {
    // Mouse moves within one row end here, without repainting.
    if (nodeId == m_dropHighlightId) return;
    QStandardItemModel* model = m_tree->GetModel();
    // itemFromIndex returns null for an invalid index, so a row that has left the tree is simply
    // skipped. Passing 0 to this method clears the highlight.
    if (QStandardItem* old = model->itemFromIndex(m_tree->FindItemByNode(m_dropHighlightId)))
        old->setData(QVariant(), Qt::BackgroundRole);
    m_dropHighlightId = nodeId;
    if (QStandardItem* item = model->itemFromIndex(m_tree->FindItemByNode(nodeId)))
        item->setBackground(m_tree->palette().brush(QPalette::Highlight));
}
