// The view of the configuration tree: the tree control's selection becomes
// the document's selected, current and target node; a right click opens the
// node's context menu, whose commands run on the right-clicked node through
// the main window; a UPS dragged onto another group, or a PC onto another
// UPS, is moved. Nodes are held by id, and across the event loop (the
// context menu, a drag) as snapshots (CNodeSnapshot).
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "viewer/document/DocumentHooks.h"
#include "viewer/document/NodeSnapshot.h"

class CVelmoDoc;
class IFrameHost;
class CUpsTreeCtrl;
class QMenu;

class CComptree : public QWidget, public IChangeHintTarget {
    Q_OBJECT
public:
    // Context-menu command ids.
    enum : uint32_t {
        ID_NEW_GROUP = 32776,
        ID_NEW_UPS = 32778,
        ID_SCHEDULE = 32780,
        ID_UPS_SHUTDOWN = 32783,
        ID_UPS_MONITOR = 32784,
        ID_PING = 32785,
        ID_POWER_ON = 32786,
        ID_DELETE = 32804,
        ID_NEW_DEVICE = 32806,
        ID_ACKNOWLEDGE = 32807,
        ID_UNACKNOWLEDGE = 32808,
        ID_PROPERTIES = 32816,
        ID_TREE_SHUTDOWN = 32821,
    };

    CComptree(CVelmoDoc& doc, IFrameHost& host, QWidget* parent = nullptr);
    ~CComptree() override;

    long OnChangeHint(uint32_t message, uint32_t nodeId, long value) override;

    // The node's context menu (null without a node or while logged out);
    // each action's data is its command id.
    std::unique_ptr<QMenu> BuildContextMenu(uint32_t nodeId);
    // A context-menu command: the target becomes the right-clicked node and
    // the main window runs the command.
    void OnCommand(uint32_t id);
    uint32_t GetRightClickedNode() const { return m_rightClickedId; }

    // Drag and drop by node id and tree viewport position.
    void OnTreeBeginDrag(uint32_t nodeId);
    void OnTreeDragMove(const QPoint& pos);
    void OnTreeDrop(const QPoint& pos);
    bool IsDragging() const { return m_dragging; }

    CUpsTreeCtrl* GetTree() const { return m_tree; }

private:
    void OnTreeSelChanged(uint32_t oldNodeId, uint32_t newNodeId);
    void OnTreeRClick(uint32_t nodeId, const QPoint& globalPos);
    void SetDropHighlight(uint32_t nodeId);
    bool IsAncestorOrSelf(uint32_t ancestorId, uint32_t nodeId) const;

    CVelmoDoc& m_doc;
    IFrameHost& m_host;
    CUpsTreeCtrl* m_tree;
    uint32_t m_rightClickedId = 0;
    bool m_dragging = false;
    CNodeSnapshot m_dragged;
    uint32_t m_dropHighlightId = 0;
};
