/*
 * Keeps the tree's items in step with the document's nodes and turns mouse input into signals that
 * carry node ids. Images are set in two steps, first each item's own image for the blink phase and
 * then the highlight of the selection's group, which overwrites what the first step set. Resync
 * matches items to nodes by id and keeps those that still belong, falling back to a full fill when
 * its starting point can't be matched. A press records the node under the pointer, and later moves
 * use it to detect a drag and to hold the selection still.
 */
#include "viewer/ui/UpsTreeCtrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QStandardItemModel>

#include <algorithm>

#include "common/AgentKinds.h"
#include "common/StatusBits.h"
#include "viewer/document/TreeNode.h"
#include "viewer/document/VitalDataCache.h"

namespace {

// Compares the whole status word, not single bits, so a word that equals none of the four gets the
// image for other states.
bool IsPowerStatus(uint32_t status) {
    return status == ST_OVERLOAD || status == ST_STOPPED || status == ST_SHUTDOWN_DELAY || status == ST_INPUT_FAULT;
}

bool HasMonitorProgram(const CTreeNode& node) {
    const int32_t kind = node.GetKind();
    return node.IsUps() && (kind == AGENT_UPSMAN || kind == AGENT_SNMP_PRIVATE || kind == AGENT_SNMP_318);
}

}  // namespace

CUpsTreeCtrl::CUpsTreeCtrl(QWidget* parent) : CNodeTreeCtrl(parent) {
    setExpandsOnDoubleClick(true);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        emit treeExpanded(GetItemNode(index), true);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        emit treeExpanded(GetItemNode(index), false);
    });
}

// ---- Images ----

int CUpsTreeCtrl::GetStateImage(const CTreeNode& node) {
    if (node.IsRoot()) return IMG_ROOT;
    if (node.IsGroup()) return (node.GetFlags() & MON_ABNORMAL) ? IMG_GROUP_PENDING : IMG_GROUP;
    if (!node.IsUps()) return GetKindImage(node);
    const uint32_t status = node.GetStatus();
    if (status == ST_NORMAL || status == ST_BATTERY_TEST || status == ST_UNKNOWN) return IMG_UPS;
    if (status == ST_AGENT_LOST) return IMG_UPS_AGENT_LOST;
    if (IsPowerStatus(status)) return IMG_UPS_POWER;
    return IMG_UPS_OTHER;
}

int CUpsTreeCtrl::GetBlinkImage(CTreeNode& node) {
    if (node.IsRoot()) return IMG_ROOT;
    if (node.IsGroup()) return (node.GetFlags() & MON_ABNORMAL) ? IMG_GROUP_PENDING_BLINK : IMG_GROUP_BLINK;
    if (!node.IsUps()) return GetKindImage(node);
    VitalDataBlock block;
    // Without live data the status counts as ST_UNKNOWN, which ends in the steady image below, so
    // such a UPS does not blink.
    const uint32_t status = node.GetVitalData(block) ? block.status : ST_UNKNOWN;
    if (status == ST_NORMAL || status == ST_BATTERY_TEST) return IMG_UPS_BLINK;
    if (status == ST_AGENT_LOST) return IMG_UPS_AGENT_LOST_BLINK;
    if (IsPowerStatus(status)) return IMG_UPS_POWER_BLINK;
    if (status == ST_UNKNOWN) return GetStateImage(node);
    return IMG_UPS_OTHER_BLINK;
}

void CUpsTreeCtrl::SetItemImages(QStandardItem* item, int image, const CTreeNode& node) {
    SetItemImagePair(item, image, node.IsGroup() && !node.IsRoot() ? image + 1 : image);
}

void CUpsTreeCtrl::UpdateItemImage(QStandardItem* item, int phase) {
    CTreeNode* node = NodeOfItem(item);
    if (!node) return;
    const bool steady = (node->GetFlags() & MON_ACKNOWLEDGED) || phase == 0;
    const int image = steady ? GetStateImage(*node) : GetBlinkImage(*node);
    if (image != item->data(RoleImage).toInt()) SetItemImages(item, image, *node);
}

void CUpsTreeCtrl::RefreshImages(int phase) {
    m_shownPhase = phase;
    ForEachItem([this, phase](QStandardItem* item) { UpdateItemImage(item, phase); });
    // Must follow the item pass, which may put a group's normal image pair back over the
    // highlight.
    UpdateGroupHighlight(phase);
}

void CUpsTreeCtrl::ResetImages() { RefreshImages(0); }

void CUpsTreeCtrl::OnBlinkTick() {
    RefreshImages(m_phase);
    m_phase = m_phase == 0 ? 1 : 0;
}

void CUpsTreeCtrl::UpdateGroupHighlight(int phase) {
    QStandardItem* selected = ItemOfNode(GetSelectedNode());
    CTreeNode* selectedNode = NodeOfItem(selected);
    if (!selected || !selectedNode) return;

    // The group that holds the selection.
    QStandardItem* target = selected;
    if (selectedNode->IsUps()) {
        target = selected->parent();
    } else if (selectedNode->IsPc()) {
        // Climbs at most two levels and stops at the first node that is not a UPS. A PC below a
        // UPS passes the UPS and ends at its group; a PC directly below a group stops after one
        // step.
        for (int up = 0; up < 2 && target; ++up) {
            target = target->parent();
            const CTreeNode* node = NodeOfItem(target);
            if (node && !node->IsUps()) break;
        }
    }
    CTreeNode* targetNode = NodeOfItem(target);
    const uint32_t targetId = targetNode ? targetNode->GetId() : 0;

    if (m_highlightedId != 0 && m_highlightedId != targetId) {
        QStandardItem* previous = ItemOfNode(m_highlightedId);
        if (CTreeNode* node = NodeOfItem(previous)) {
            const int image = GetStateImage(*node);
            SetItemImagePair(previous, image, image + 1);
        }
    }
    if (!targetNode || targetNode->IsRoot() || !targetNode->IsGroup()) {
        m_highlightedId = 0;
        return;
    }
    const bool blink = phase == 1 && !(targetNode->GetFlags() & MON_ACKNOWLEDGED);
    const int image = blink ? GetBlinkImage(*targetNode) : GetStateImage(*targetNode);
    SetItemImagePair(target, image + 1, image + 1);
    m_highlightedId = targetId;
}

void CUpsTreeCtrl::OnSelectionMoved(uint32_t oldNodeId, uint32_t newNodeId) {
    // Uses m_shownPhase because OnBlinkTick has already flipped m_phase for the next tick; with
    // m_phase the group could blink out of step with the other items.
    UpdateGroupHighlight(m_shownPhase);
    CNodeTreeCtrl::OnSelectionMoved(oldNodeId, newNodeId);
}

// ---- Items ----

QStandardItem* CUpsTreeCtrl::InsertNodeItem(const CTreeNode& node, QStandardItem* parent) {
    QStandardItem* item = MakeNodeItem(node);
    SetItemImages(item, GetStateImage(node), node);
    QStandardItem* under = parent ? parent : GetModel()->invisibleRootItem();
    // Finds the first sibling that sorts after the new item, so an item equal to a sibling goes
    // behind it.
    int row = 0;
    while (row < under->rowCount() && !(*item < *under->child(row))) ++row;
    under->insertRow(row, item);
    // The item has a valid index only once it is in the model, so expanding and selecting come
    // after the insertion.
    if (node.IsExpanded()) expand(item->index());
    if (node.IsSelected()) {
        if (IsFilling()) NoteMarkedSelection(node.GetId());
        else SelectItem(item);
    }
    return item;
}

void CUpsTreeCtrl::Resync(uint32_t nodeId) {
    CTreeNode* root = RootNode();
    if (!root) {
        GetModel()->clear();
        // clear() drops the columns as well, so the single column is set up again.
        GetModel()->setColumnCount(1);
        m_highlightedId = 0;
        return;
    }
    CTreeNode* node = nodeId == 0 ? root : FindTreeNode(root, nodeId);
    QStandardItem* top = GetModel()->invisibleRootItem()->child(0);
    QStandardItem* item = nodeId == 0 ? top : ItemOfNode(nodeId);
    // An item that is absent or carries another id can't be patched in place, so the whole tree is
    // filled anew.
    if (!node || !top || !item || ItemNode(item) != node->GetId()) {
        FillTree(0);
        return;
    }
    SetItemText(item, *node);
    SyncChildren(item, *node);
    emit nodeSelected(node->GetId());
}

// Works in two passes: the first keeps or removes the existing items, the second inserts what is
// absent. With items 1, 2, 3 and child nodes 1, 3, 4, it keeps 1, removes 2, keeps 3 and then
// inserts 4.
void CUpsTreeCtrl::SyncChildren(QStandardItem* item, const CTreeNode& node) {
    std::vector<bool> present(node.GetChildCount(), false);
    size_t presentCount = 0;
    for (int r = 0; r < item->rowCount();) {
        QStandardItem* childItem = item->child(r);
        const uint32_t id = ItemNode(childItem);
        size_t index = 0;
        while (index < node.GetChildCount() && node.GetChild(index)->GetId() != id) ++index;
        // A second item with the same id finds its node already marked present and is removed as a
        // duplicate.
        if (index < node.GetChildCount() && !present[index]) {
            const CTreeNode& child = *node.GetChild(index);
            SetItemText(childItem, child);
            present[index] = true;
            ++presentCount;
            SyncChildren(childItem, child);
            ++r;
        } else {
            // r stays as it is, because the next row moves up into this place.
            item->removeRow(r);
        }
    }
    if (presentCount == node.GetChildCount()) return;
    for (size_t i = 0; i < node.GetChildCount(); ++i) {
        if (present[i]) continue;
        const CTreeNode& child = *node.GetChild(i);
        QStandardItem* childItem = InsertNodeItem(child, item);
        if (child.GetChildCount() > 0) InsertChildren(childItem, child);
    }
    // Reached only after an insertion, so that new items become visible; otherwise a collapsed
    // item stays collapsed.
    expand(item->index());
}

// ---- Mouse ----

void CUpsTreeCtrl::mousePressEvent(QMouseEvent* event) {
    m_dragStarted = false;
    m_pressedNode = 0;
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->position().toPoint();
        m_pressedNode = GetItemNode(indexAt(m_pressPos));
    }
    CNodeTreeCtrl::mousePressEvent(event);
}

void CUpsTreeCtrl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    emit treeDragMove(pos);
    // Starts a drag once per press. With a start distance of 10, moving 6 across and 4 down is
    // enough, since the two are added.
    if ((event->buttons() & Qt::LeftButton) && m_pressedNode != 0 && !m_dragStarted &&
        (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragStarted = true;
        emit treeBeginDrag(m_pressedNode);
    }
    // While the left button holds an item (a drag about to start or under
    // way) the selection stays where it is.
    if ((event->buttons() & Qt::LeftButton) && m_pressedNode != 0) return;
    CNodeTreeCtrl::mouseMoveEvent(event);
}

void CUpsTreeCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit treeDrop(event->position().toPoint());
    m_dragStarted = false;
    m_pressedNode = 0;
    CNodeTreeCtrl::mouseReleaseEvent(event);
}

void CUpsTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    const uint32_t id = GetItemNode(indexAt(event->position().toPoint()));
    const CTreeNode* node = FindTreeNode(RootNode(), id);
    if (event->button() == Qt::LeftButton && node && HasMonitorProgram(*node)) {
        // Posted so that this handler has returned before a receiver runs. The id is captured, not
        // the node, which may be gone by then.
        QMetaObject::invokeMethod(this, [this, id] { emit monitorRequested(id); }, Qt::QueuedConnection);
        event->accept();
        return;
    }
    CNodeTreeCtrl::mouseDoubleClickEvent(event);
}

void CUpsTreeCtrl::contextMenuEvent(QContextMenuEvent* event) {
    emit treeRClick(GetItemNode(indexAt(event->pos())), event->globalPos());
    event->accept();
}
