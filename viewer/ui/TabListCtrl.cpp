/*
 * Turns finished divider drags, divider double clicks and left/right keys into one queued layout
 * signal. An event filter on the header's viewport notes press and release, while sectionResized
 * only marks that a width changed in between.
 */
#include "viewer/ui/TabListCtrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaObject>

CTabListCtrl::CTabListCtrl(const std::string& profilePath, QWidget* parent) : CTreeListCtrl(profilePath, parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header()->viewport()->installEventFilter(this);
    // Resizes made by code while no button is held on the header are ignored.
    connect(header(), &QHeaderView::sectionResized, this, [this] {
        if (m_headerPressed) m_resizedWhilePressed = true;
    });
    connect(header(), &QHeaderView::sectionHandleDoubleClicked, this, [this] { PostLayout(); });
}

void CTabListCtrl::PostLayout() {
    // Queued, so listeners run after the current key or mouse event is handled and measure the
    // list as it then stands.
    QMetaObject::invokeMethod(this, [this] { emit tabListLayout(); }, Qt::QueuedConnection);
}

void CTabListCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) PostLayout();
    CTreeListCtrl::keyPressEvent(event);
}

bool CTabListCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_headerPressed = true;
            m_resizedWhilePressed = false;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            if (m_headerPressed && m_resizedWhilePressed) PostLayout();
            m_headerPressed = false;
            m_resizedWhilePressed = false;
        }
    }
    return CTreeListCtrl::eventFilter(watched, event);
}
