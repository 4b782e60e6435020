// The configuration tree view's control: item images follow each node's
// state and blink while an event is unacknowledged, the group that holds the
// selection is highlighted, the tree is brought in step with the document
// after changes without being rebuilt, and clicks, drags and expansions are
// reported to the view as signals carrying node ids.
#pragma once

#include "viewer/dialogs/NodeTreeCtrl.h"

class CUpsTreeCtrl : public CNodeTreeCtrl {
    Q_OBJECT
public:
    explicit CUpsTreeCtrl(QWidget* parent = nullptr);

    // The steady image of a node: a group by its pending event, a UPS by its
    // status word (as a whole value), root and PC by kind.
    static int GetStateImage(const CTreeNode& node);
    // The other blink image: a UPS by the status word of its live data, a
    // group by its pending event; root and PC by kind.
    static int GetBlinkImage(CTreeNode& node);

    // Every item's steady image (after status changes and moves).
    void ResetImages();
    // One blink tick: every unacknowledged node shows the image of the
    // current phase, then the phase flips.
    void OnBlinkTick();
    int GetBlinkPhase() const { return m_phase; }
    // Re-images every item for the phase, then the group highlight.
    void RefreshImages(int phase);
    // Highlights the group that holds the selection (a UPS's group, a PC's
    // UPS's group, a selected group itself; none for the root): both of its
    // images become the highlighted form. The group highlighted before gets
    // its own images back.
    void UpdateGroupHighlight(int phase);
    // The highlighted group's node id, 0 for none.
    uint32_t GetHighlightedGroup() const { return m_highlightedId; }

    // Brings the item of the node (0: the whole tree) in step with the
    // document: names updated, items of removed nodes deleted, items for new
    // nodes inserted; other items keep their state. Rebuilds the tree when the
    // node or its item is missing; empties it while logged out. Reports the
    // node with nodeSelected afterwards.
    void Resync(uint32_t nodeId = 0);

signals:
    void treeExpanded(uint32_t nodeId, bool expanded);
    // A right click (node id 0: not on an item), at a global position.
    void treeRClick(uint32_t nodeId, QPoint globalPos);
    // The left button was pressed on the node's item and dragged.
    void treeBeginDrag(uint32_t nodeId);
    // Every mouse move and left button release, in the tree's viewport coordinates.
    void treeDragMove(QPoint pos);
    void treeDrop(QPoint pos);
    // Resync ended on this node (the view broadcasts it to the other views).
    void nodeSelected(uint32_t nodeId);
    // A double click on a UPS whose agent has a monitor program (posted).
    void monitorRequested(uint32_t nodeId);

protected:
    // Inserted in sibling order, with state images; expanded when the node
    // carries its expanded mark.
    QStandardItem* InsertNodeItem(const CTreeNode& node, QStandardItem* parent) override;
    // The selected image is image + 1 for a group other than the root.
    void SetItemImages(QStandardItem* item, int image, const CTreeNode& node) override;
    void OnSelectionMoved(uint32_t oldNodeId, uint32_t newNodeId) override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void UpdateItemImage(QStandardItem* item, int phase);
    void SyncChildren(QStandardItem* item, const CTreeNode& node);

    int m_phase = 0;        // the phase of the next tick
    int m_shownPhase = 0;   // the phase of the images shown
    uint32_t m_highlightedId = 0;
    QPoint m_pressPos;
    uint32_t m_pressedNode = 0;
    bool m_dragStarted = false;
};
