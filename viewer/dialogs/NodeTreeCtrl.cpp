/*
 * Fills a Qt tree view from the document's nodes and keeps selection and expansion across refills.
 * FillTree saves the remembered ids, clears the model, inserts items recursively, sorts them, then
 * expands and selects again by id. While it works, m_filling silences the selection handler, so
 * that a refill reports one selection change at its end instead of one for each step. Items carry
 * the node id and two image indices in data roles, and the node itself is looked up from the root
 * whenever it is needed.
 */
#include "viewer/dialogs/NodeTreeCtrl.h"

#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QStandardItemModel>

#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/TreeNode.h"
#include "viewer/dialogs/ListSortKey.h"

namespace {

// Display names longer than this are not listed.
constexpr size_t kMaxListedName = 63;

// An item of the tree: its node's id, whether it is a group, and its name
// folded for the order among its siblings.
class CNodeTreeItem : public QStandardItem {
public:
    // The kind is fixed for the item's life; the sort name is empty until SetItemText sets it.
    CNodeTreeItem(uint32_t nodeId, bool isGroup) : m_isGroup(isGroup) {
        setData(nodeId, CNodeTreeCtrl::RoleNodeId);
        setEditable(false);
    }
    // Folded once here, so that the many comparisons of a sort need not fold again.
    void SetSortName(const std::string& cp932) { m_sortName = FoldCaseCp932(cp932); }
    int type() const override { return QStandardItem::UserType + 1; }
    // Groups before other nodes, then names without regard to case.
    bool operator<(const QStandardItem& other) const override {
        // An item of another class has no kind or folded name to compare, so Qt's own order
        // applies.
        const auto* node = dynamic_cast<const CNodeTreeItem*>(&other);
        if (!node) return QStandardItem::operator<(other);
        // When the kinds differ the group is the smaller one: group "Z" comes before UPS "a".
        if (m_isGroup != node->m_isGroup) return m_isGroup;
        return m_sortName < node->m_sortName;
    }

private:
    bool m_isGroup;
    std::string m_sortName;
};

}  // namespace

// Searches depth first, the node itself before its children. Id 0 stands for "no node" and never
// matches; a null child ends its own branch only.
CTreeNode* FindTreeNode(CTreeNode* node, uint32_t id) {
    if (!node || id == 0) return nullptr;
    if (node->GetId() == id) return node;
    for (size_t i = 0; i < node->GetChildCount(); ++i)
        if (CTreeNode* found = FindTreeNode(node->GetChild(i), id)) return found;
    return nullptr;
}

CNodeTreeCtrl::CNodeTreeCtrl(QWidget* parent) : QTreeView(parent), m_model(new QStandardItemModel(this)) {
    m_model->setColumnCount(1);
    setModel(m_model);
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                const uint32_t oldId = GetItemNode(previous);
                const uint32_t newId = GetItemNode(current);
                // A fill moves the current item several times. FillTree sets m_selectedId and
                // reports the change itself.
                if (m_filling) return;
                m_selectedId = newId;
                OnSelectionMoved(oldId, newId);
            });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // Recorded during a fill too: FillTree empties the set first, and its own expand calls put
        // back the ids that still have items.
        m_expandedIds.insert(GetItemNode(index));
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        m_expandedIds.erase(GetItemNode(index));
    });
}

CNodeTreeCtrl::~CNodeTreeCtrl() = default;

// Works before or after a fill, because the items keep their image indices and only the icons are
// rebuilt from them.
void CNodeTreeCtrl::SetImageList(std::vector<QPixmap> images) {
    m_images = std::move(images);
    ForEachItem([this](QStandardItem* item) {
        SetItemImagePair(item, item->data(RoleImage).toInt(), item->data(RoleSelectedImage).toInt());
    });
}

void CNodeTreeCtrl::OnSelectionMoved(uint32_t oldNodeId, uint32_t newNodeId) { emit treeSelChanged(oldNodeId, newNodeId); }

// ---- Filling ----

void CNodeTreeCtrl::FillTree(uint32_t startId) {
    // Both are copied before the clearing below, which empties m_expandedIds.
    const uint32_t keepSelected = m_selectedId;
    const std::set<uint32_t> keepExpanded = m_expandedIds;

    m_filling = true;
    m_markedSelection = 0;
    m_model->clear();
    // clear() also drops the columns, so the single column is set up again.
    m_model->setColumnCount(1);
    m_expandedIds.clear();
    CTreeNode* root = RootNode();
    const CTreeNode* start = startId == 0 ? root : FindTreeNode(root, startId);
    QStandardItem* startItem = start ? InsertNodeItem(*start, nullptr) : nullptr;
    // The start item is inserted directly, so the name length limit applies only to nodes below
    // it.
    if (startItem && start->GetChildCount() > 0) InsertChildren(startItem, *start);
    m_filling = false;

    // No root, or no node with the start id: the tree stays empty, and listeners hear of it only
    // if something was selected before.
    if (!startItem) {
        m_selectedId = 0;
        if (keepSelected != 0) OnSelectionMoved(keepSelected, 0);
        return;
    }
    expand(startItem->index());
    for (uint32_t id : keepExpanded)
        if (QStandardItem* item = ItemOfNode(id)) expand(item->index());

    // The old selection wins over a mark in the document. If several nodes are marked, the last
    // one inserted counts, since each mark overwrites m_markedSelection.
    QStandardItem* selected = ItemOfNode(keepSelected);
    if (!selected) selected = ItemOfNode(m_markedSelection);
    if (!selected) selected = startItem;
    // The selection model was reset with the rows: report the new selection
    // against the one before the fill.
    m_selectedId = keepSelected;
    // Filling is set again so that the handler does not report this step; the call at the end
    // does.
    m_filling = true;
    SelectItem(selected);
    m_filling = false;
    const uint32_t newId = ItemNode(selected);
    m_selectedId = newId;
    // Sent even when the selection is the same as before, for example (7, 7), so a listener must
    // accept equal ids.
    OnSelectionMoved(keepSelected, newId);
}

// The caller must place the item in the model, which then owns it.
QStandardItem* CNodeTreeCtrl::MakeNodeItem(const CTreeNode& node) const {
    auto* item = new CNodeTreeItem(node.GetId(), node.IsGroup());
    SetItemText(item, node);
    return item;
}

// Sets the shown text and the sort name together. The row does not move until its parent's
// children are sorted again.
void CNodeTreeCtrl::SetItemText(QStandardItem* item, const CTreeNode& node) const {
    const QString text = QStringFromCp932(node.GetDisplayName());
    if (item->text() != text) item->setText(text);
    if (auto* nodeItem = dynamic_cast<CNodeTreeItem*>(item)) nodeItem->SetSortName(node.GetDisplayName());
}

// Appends without sorting, so the caller sorts once after its last insertion. During a fill a
// selected mark is only noted, because FillTree still has to weigh it against the old selection.
// Outside a fill the item is selected at once, which reports the change.
QStandardItem* CNodeTreeCtrl::InsertNodeItem(const CTreeNode& node, QStandardItem* parent) {
    QStandardItem* item = MakeNodeItem(node);
    SetItemImages(item, GetKindImage(node), node);
    (parent ? parent : m_model->invisibleRootItem())->appendRow(item);
    if (node.IsSelected()) {
        if (m_filling) NoteMarkedSelection(node.GetId());
        else SelectItem(item);
    }
    return item;
}

void CNodeTreeCtrl::InsertSubtree(QStandardItem* item, const CTreeNode& node) {
    for (size_t i = 0; i < node.GetChildCount(); ++i) {
        const CTreeNode* child = node.GetChild(i);
        // The length is in CP932 bytes, so 32 two-byte characters (64) are already too long.
        // Skipping a node also leaves out everything below it.
        if (!child || child->GetDisplayName().size() > kMaxListedName) continue;
        QStandardItem* childItem = InsertNodeItem(*child, item);
        // Only groups and UPS units are descended into; children of other nodes get no items.
        if ((child->IsGroup() || child->IsUps()) && child->GetChildCount() > 0) InsertSubtree(childItem, *child);
    }
}

void CNodeTreeCtrl::InsertChildren(QStandardItem* item, const CTreeNode& node) {
    InsertSubtree(item, node);
    // One sort orders every level below the item.
    SortChildren(item, node);
}

void CNodeTreeCtrl::SortChildren(QStandardItem* item, const CTreeNode& node) {
    // Qt sorts recursively and compares with CNodeTreeItem's operator<.
    item->sortChildren(0);
    if (node.IsRoot()) expand(item->index());
}

// The root is tested first, so a root that is also a group still gets IMG_ROOT.
int CNodeTreeCtrl::GetKindImage(const CTreeNode& node) {
    if (node.IsRoot()) return IMG_ROOT;
    if (node.IsGroup()) return IMG_GROUP;
    if (node.IsUps()) return IMG_UPS;
    return IMG_PC;
}

// The default shows the same image in both states; an override can choose a different selected
// image.
void CNodeTreeCtrl::SetItemImages(QStandardItem* item, int image, const CTreeNode&) {
    SetItemImagePair(item, image, image);
}

void CNodeTreeCtrl::SetItemImagePair(QStandardItem* item, int image, int selectedImage) const {
    // The indices are stored even when no such pixmap exists yet, so SetImageList can build the
    // icon later.
    item->setData(image, RoleImage);
    item->setData(selectedImage, RoleSelectedImage);
    const auto pixmap = [this](int index) {
        // An index outside the list gives a null pixmap, which is then left out of the icon.
        return index >= 0 && static_cast<size_t>(index) < m_images.size() ? m_images[static_cast<size_t>(index)] : QPixmap();
    };
    QIcon icon;
    if (!pixmap(image).isNull()) icon.addPixmap(pixmap(image), QIcon::Normal);
    if (!pixmap(selectedImage).isNull()) icon.addPixmap(pixmap(selectedImage), QIcon::Selected);
    item->setIcon(icon);
}

// ---- Items by node id ----

uint32_t CNodeTreeCtrl::ItemNode(const QStandardItem* item) {
    return item ? item->data(RoleNodeId).toUInt() : 0;
}

uint32_t CNodeTreeCtrl::GetItemNode(const QModelIndex& index) const {
    return index.isValid() ? index.data(RoleNodeId).toUInt() : 0;
}

// Walks with its own stack instead of recursion. Rows are pushed last to first so that they are
// popped in shown order: with A (child A1) and B, the visits are A, A1, B. The item is used again
// after visit returns, so visit must not delete it.
void CNodeTreeCtrl::ForEachItem(const std::function<void(QStandardItem*)>& visit) const {
    std::vector<QStandardItem*> stack;
    QStandardItem* top = m_model->invisibleRootItem();
    for (int r = top->rowCount() - 1; r >= 0; --r) stack.push_back(top->child(r));
    while (!stack.empty()) {
        QStandardItem* item = stack.back();
        stack.pop_back();
        if (!item) continue;
        visit(item);
        for (int r = item->rowCount() - 1; r >= 0; --r) stack.push_back(item->child(r));
    }
}

// Walks the whole tree on each call, as no index by id is kept. If two items share an id, the
// first in shown order is taken.
QStandardItem* CNodeTreeCtrl::ItemOfNode(uint32_t nodeId) const {
    if (nodeId == 0) return nullptr;
    QStandardItem* found = nullptr;
    ForEachItem([&](QStandardItem* item) {
        if (!found && ItemNode(item) == nodeId) found = item;
    });
    return found;
}

// Searches the document anew each time, so the result is null once the root is gone or the node
// was removed.
CTreeNode* CNodeTreeCtrl::NodeOfItem(const QStandardItem* item) const {
    return FindTreeNode(RootNode(), ItemNode(item));
}

QModelIndex CNodeTreeCtrl::FindItemByNode(uint32_t nodeId) const {
    QStandardItem* item = ItemOfNode(nodeId);
    return item ? item->index() : QModelIndex();
}

uint32_t CNodeTreeCtrl::GetSelectedNode() const { return GetItemNode(currentIndex()); }

// Outside a fill, a change of the current item runs the handler from the constructor and so
// reports the move.
void CNodeTreeCtrl::SelectItem(QStandardItem* item) {
    if (!item) return;
    selectionModel()->setCurrentIndex(item->index(), QItemSelectionModel::ClearAndSelect);
}

// Returns false and leaves the selection alone when the node has no item.
bool CNodeTreeCtrl::SelectNode(uint32_t nodeId) {
    QStandardItem* item = ItemOfNode(nodeId);
    if (!item) return false;
    SelectItem(item);
    scrollTo(item->index());
    return true;
}

bool CNodeTreeCtrl::IsNodeExpanded(uint32_t nodeId) const {
    const QModelIndex index = FindItemByNode(nodeId);
    return index.isValid() && isExpanded(index);
}

int CNodeTreeCtrl::GetNodeImage(uint32_t nodeId) const {
    const QStandardItem* item = ItemOfNode(nodeId);
    return item ? item->data(RoleImage).toInt() : -1;
}

int CNodeTreeCtrl::GetNodeSelectedImage(uint32_t nodeId) const {
    const QStandardItem* item = ItemOfNode(nodeId);
    return item ? item->data(RoleSelectedImage).toInt() : -1;
}

// Direct children only. An unknown node and a node without children both give an empty list.
std::vector<uint32_t> CNodeTreeCtrl::GetChildNodes(uint32_t nodeId) const {
    std::vector<uint32_t> ids;
    const QStandardItem* item = ItemOfNode(nodeId);
    if (!item) return ids;
    for (int r = 0; r < item->rowCount(); ++r) ids.push_back(ItemNode(item->child(r)));
    return ids;
}
