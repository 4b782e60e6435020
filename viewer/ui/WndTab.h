// The strip of tabs along the bottom of the output pane: slanted tabs drawn
// from the owner's tab texts, the active one filled and bold, a click on a
// tab switching the owner's list, and the horizontal scroll bar of the
// active list to the right of the tabs.
#pragma once

#include <QFont>
#include <QWidget>

#include <vector>

class CViewWithTab;
class QScrollBar;

class CwndTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int STRIP_HEIGHT = 15;
    static constexpr int LEFT_OFFSET = 20;
    static constexpr int TEXT_PADDING = 3;

    explicit CwndTab(CViewWithTab* owner, QWidget* parent = nullptr);

    // The texts changed: the widths are measured again before the next use.
    void MarkLayoutDirty();
    // Tab i's width and left end (measured when dirty).
    int TabWidth(int tab);
    int TabX(int tab);
    // The tab a click at x selects, -1 for none.
    int HitTest(int x);
    QScrollBar* GetScrollBar() const { return m_scrollBar; }

    QSize sizeHint() const override { return QSize(200, STRIP_HEIGHT); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void MeasureTabs();

    CViewWithTab* m_owner;
    QScrollBar* m_scrollBar;
    bool m_dirty = true;
    std::vector<int> m_widths;
    QFont m_font;
    QFont m_boldFont;
};
