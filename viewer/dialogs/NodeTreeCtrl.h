// A tree of the document's configuration: the root group, groups, UPS units
// and their PCs, one item per node with an image by node kind, groups before
// other nodes and each part in case-insensitive name order. Items are keyed
// by node id: the control keeps no node pointer, and what it remembers (the
// selected and the expanded items) it remembers by id, so a refill after the
// document rebuilt its nodes finds them again.
#pragma once

#include <QPixmap>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class CTreeNode;
class QStandardItem;
class QStandardItemModel;

// The document's root node while it is logged in, else null (the tree then
// stays empty). Asked on every fill and update; the node is not kept.
using NodeRootSource = std::function<CTreeNode*()>;

// The node with that id (group, UPS or PC) at or below node; null when none.
CTreeNode* FindTreeNode(CTreeNode* node, uint32_t id);

class CNodeTreeCtrl : public QTreeView {
    Q_OBJECT
public:
    enum Role {
        RoleNodeId = Qt::UserRole + 1,  // uint
        RoleImage,                      // the item's image index
        RoleSelectedImage,              // its image when selected
    };
    // Image indices of the image list.
    enum Image {
        IMG_GROUP = 0,
        IMG_GROUP_PENDING = 2,
        IMG_UPS = 4,
        IMG_UPS_AGENT_LOST = 5,
        IMG_UPS_OTHER = 6,
        IMG_UPS_POWER = 7,
        IMG_PC = 9,
        IMG_UPS_BLINK = 10,
        IMG_UPS_AGENT_LOST_BLINK = 11,
        IMG_UPS_OTHER_BLINK = 12,
        IMG_UPS_POWER_BLINK = 13,
        IMG_ROOT = 15,
        IMG_GROUP_BLINK = 16,
        IMG_GROUP_PENDING_BLINK = 18,
        IMAGE_COUNT = 20,
    };

    explicit CNodeTreeCtrl(QWidget* parent = nullptr);
    ~CNodeTreeCtrl() override;

    void SetRootSource(NodeRootSource source) { m_rootOf = std::move(source); }
    // The images, indexed as above (see MakeNodeImageList).
    void SetImageList(std::vector<QPixmap> images);

    // Rebuilds the tree from the start node (0: the root): its item at the
    // top level with every node below it. Expanded: the start item, the items
    // that were expanded before and (see CUpsTreeCtrl) nodes marked expanded.
    // Selected: the item that was selected before when its node is still
    // there, else a node marked selected, else the start item.
    void FillTree(uint32_t startId = 0);

    // ---- Items by node id ----
    // The item's index, invalid when the node has no item. Good until the
    // tree changes.
    QModelIndex FindItemByNode(uint32_t nodeId) const;
    uint32_t GetItemNode(const QModelIndex& index) const;
    uint32_t GetSelectedNode() const;
    bool SelectNode(uint32_t nodeId);
    bool IsNodeExpanded(uint32_t nodeId) const;
    // -1 when the node has no item.
    int GetNodeImage(uint32_t nodeId) const;
    int GetNodeSelectedImage(uint32_t nodeId) const;
    // The node ids of an item's children in shown order.
    std::vector<uint32_t> GetChildNodes(uint32_t nodeId) const;
    QStandardItemModel* GetModel() const { return m_model; }

    // The image of a node by its kind: root, group, UPS or PC.
    static int GetKindImage(const CTreeNode& node);

signals:
    // The selection moved (node ids; 0 for none).
    void treeSelChanged(uint32_t oldNodeId, uint32_t newNodeId);

protected:
    // One item for the node under parent (null: the top level), appended;
    // selected when the node carries its selected mark.
    virtual QStandardItem* InsertNodeItem(const CTreeNode& node, QStandardItem* parent);
    // Items for the node's children (and theirs) under item, then sorted.
    void InsertChildren(QStandardItem* item, const CTreeNode& node);
    // Sorts the item's children (and theirs): groups first, then by name;
    // the root's item is expanded.
    void SortChildren(QStandardItem* item, const CTreeNode& node);
    virtual void SetItemImages(QStandardItem* item, int image, const CTreeNode& node);
    virtual void OnSelectionMoved(uint32_t oldNodeId, uint32_t newNodeId);

    // A new item for the node, not yet placed.
    QStandardItem* MakeNodeItem(const CTreeNode& node) const;
    void SetItemImagePair(QStandardItem* item, int image, int selectedImage) const;
    void SetItemText(QStandardItem* item, const CTreeNode& node) const;
    QStandardItem* ItemOfNode(uint32_t nodeId) const;
    static uint32_t ItemNode(const QStandardItem* item);
    CTreeNode* RootNode() const { return m_rootOf ? m_rootOf() : nullptr; }
    CTreeNode* NodeOfItem(const QStandardItem* item) const;
    void SelectItem(QStandardItem* item);
    // Every item, depth first.
    void ForEachItem(const std::function<void(QStandardItem*)>& visit) const;
    bool IsFilling() const { return m_filling; }
    // The node marked selected that a fill met.
    void NoteMarkedSelection(uint32_t nodeId) { m_markedSelection = nodeId; }

private:
    void InsertSubtree(QStandardItem* item, const CTreeNode& node);

    QStandardItemModel* m_model;
    NodeRootSource m_rootOf;
    std::vector<QPixmap> m_images;
    uint32_t m_selectedId = 0;
    std::set<uint32_t> m_expandedIds;
    uint32_t m_markedSelection = 0;
    bool m_filling = false;
};
