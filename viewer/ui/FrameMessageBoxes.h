// The document's message boxes (IMessageBox) shown by the main window: the
// style's buttons and icon become a box of the viewer's message-box host
// (MessageBoxHost.h), owned by the dialog that runs at the time (the active
// modal window), else by the main window, and shown over it. A box asked for
// on another thread (a long operation's worker) is shown on the window's
// thread while the asking thread waits for the answer.
#pragma once

#include <QObject>
#include <QPointer>

#include "viewer/document/MessageBox.h"

class QWidget;

class CFrameMessageBoxes : public QObject, public IMessageBox {
    Q_OBJECT
public:
    explicit CFrameMessageBoxes(QWidget* parent);

    int ShowMessageBox(const std::string& text, uint32_t style) override;

private:
    int Show(const std::string& text, uint32_t style);

    QPointer<QWidget> m_parent;
};
