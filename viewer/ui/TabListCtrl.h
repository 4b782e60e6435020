// The output pane's lists (messages and failures): tree-list controls that
// report column resizing and left/right scrolling, so that the tab strip
// below them can be laid out again, and that never show a horizontal scroll
// bar of their own (the pane's strip holds it).
#pragma once

#include "viewer/ui/TreeListCtrl.h"

class CTabListCtrl : public CTreeListCtrl {
    Q_OBJECT
public:
    explicit CTabListCtrl(const std::string& profilePath, QWidget* parent = nullptr);

signals:
    // Posted (delivered from the event loop) once per finished drag of a
    // column divider, divider double click, or left/right arrow key.
    void tabListLayout();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PostLayout();

    bool m_headerPressed = false;
    bool m_resizedWhilePressed = false;
};
