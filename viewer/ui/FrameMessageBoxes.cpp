/*
 * Turns a style word and a CP932 text into a message box, and its result into a MSGBOX_ANSWER
 * code. ShowMessageBox picks the thread; Show touches widgets, so it must run on the window's
 * thread, where it picks the parent and calls the converters. The style's low four bits choose the
 * buttons and the next four the icon, each decoded on its own.
 */
#include "viewer/ui/FrameMessageBoxes.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include "viewer/dialogs/MessageBoxHost.h"
#include "viewer/dialogs/WidgetText.h"

namespace {

MbButtons ButtonsOf(uint32_t style) {
    switch (style & 0xF) {
    case MSGBOX_OKCANCEL: return MbButtons::OkCancel;
    case 3: return MbButtons::YesNoCancel;
    case MSGBOX_YESNO: return MbButtons::YesNo;
    default: return MbButtons::Ok;
    }
}

MbIcon IconOf(uint32_t style) {
    switch (style & 0xF0) {
    case MSGBOX_ICON_ERROR: return MbIcon::Error;
    case MSGBOX_ICON_QUESTION: return MbIcon::Question;
    case MSGBOX_ICON_WARNING: return MbIcon::Warning;
    case MSGBOX_ICON_INFORMATION: return MbIcon::Information;
    default: return MbIcon::None;
    }
}

int AnswerOf(MbResult result) {
    switch (result) {
    case MbResult::Ok: return MSGBOX_ANSWER_OK;
    case MbResult::Yes: return MSGBOX_ANSWER_YES;
    case MbResult::No: return MSGBOX_ANSWER_NO;
    default: return MSGBOX_ANSWER_CANCEL;
    }
}

}  // namespace

CFrameMessageBoxes::CFrameMessageBoxes(QWidget* parent) : QObject(parent), m_parent(parent) {}

int CFrameMessageBoxes::ShowMessageBox(const std::string& text, uint32_t style) {
    if (QThread::currentThread() == thread()) return Show(text, style);
    // Cancel remains the answer if the call cannot be delivered.
    int answer = MSGBOX_ANSWER_CANCEL;
    // Capturing by reference works because this thread blocks until Show has returned. On the
    // window's own thread the same call would deadlock, hence the test above.
    QMetaObject::invokeMethod(
        this, [&] { answer = Show(text, style); }, Qt::BlockingQueuedConnection);
    return answer;
}

int CFrameMessageBoxes::Show(const std::string& text, uint32_t style) {
    // A box asked for while a dialog runs (the document reporting for it)
    // speaks for that dialog and opens over it.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = m_parent;
    return AnswerOf(ShowMessageBoxText(parent, QStringFromCp932(text), ButtonsOf(style), IconOf(style)));
}
