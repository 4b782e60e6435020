/*
 * Routes message boxes through a replaceable host. ShowMessageBox loads the text by id and hands
 * it to ShowMessageBoxText, which fills in caption and icon and calls the installed host, or the
 * built-in QMessageBox one when none is set. The installed host is a single program-wide pointer.
 */
#include "viewer/dialogs/MessageBoxHost.h"

#include <QGuiApplication>
#include <QMessageBox>

#include "viewer/dialogs/WidgetText.h"

namespace {

class QtMessageBoxHost : public MessageBoxHost {
public:
    // Translates the request into Qt's buttons and icon, then blocks in exec() until the box is
    // answered. Results other than Ok, Yes and No come back as Cancel.
    MbResult Show(QWidget* parent, const MessageBoxRequest& request) override {
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        switch (request.buttons) {
        case MbButtons::Ok: buttons = QMessageBox::Ok; break;
        case MbButtons::OkCancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
        case MbButtons::YesNo: buttons = QMessageBox::Yes | QMessageBox::No; break;
        case MbButtons::YesNoCancel: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
        }
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (request.icon) {
        case MbIcon::Default:
        case MbIcon::None: icon = QMessageBox::NoIcon; break;
        case MbIcon::Information: icon = QMessageBox::Information; break;
        case MbIcon::Warning: icon = QMessageBox::Warning; break;
        case MbIcon::Error: icon = QMessageBox::Critical; break;
        case MbIcon::Question: icon = QMessageBox::Question; break;
        }
        QMessageBox box(icon, request.caption, request.text, buttons, parent);
        switch (box.exec()) {
        case QMessageBox::Ok: return MbResult::Ok;
        case QMessageBox::Yes: return MbResult::Yes;
        case QMessageBox::No: return MbResult::No;
        default: return MbResult::Cancel;
        }
    }
};

QtMessageBoxHost g_qtHost;
MessageBoxHost* g_host = nullptr;

}  // namespace

// The host is not owned: it must outlive its installation. Passing the returned pointer back in
// later restores the earlier state, including nullptr for the default.
MessageBoxHost* SetMessageBoxHost(MessageBoxHost* host) {
    MessageBoxHost* previous = g_host;
    g_host = host;
    return previous;
}

MbResult ShowMessageBoxText(QWidget* parent, const QString& text, MbButtons buttons, MbIcon icon) {
    MessageBoxRequest request;
    request.text = text;
    request.caption = QGuiApplication::applicationDisplayName();
    request.buttons = buttons;
    // Resolved here so that the host receives a concrete icon: YesNo with Default becomes
    // Question, OkCancel with Default becomes Warning, and an icon the caller chose stays.
    if (icon == MbIcon::Default)
        icon = buttons == MbButtons::YesNo || buttons == MbButtons::YesNoCancel ? MbIcon::Question
                                                                               : MbIcon::Warning;
    request.icon = icon;
    return (g_host ? g_host : &g_qtHost)->Show(parent, request);
}

MbResult ShowMessageBox(QWidget* parent, uint32_t stringId, MbButtons buttons, MbIcon icon) {
    return ShowMessageBoxText(parent, LoadQString(stringId), buttons, icon);
}
