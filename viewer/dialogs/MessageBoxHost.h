// Every message box of the viewer's windows goes through one replaceable
// host: the application shows a QMessageBox, tests install a host that
// records the texts and answers.
#pragma once

#include <QString>

#include <cstdint>

class QWidget;

enum class MbButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MbIcon { Default, None, Information, Warning, Error, Question };
enum class MbResult { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    QString text;
    QString caption;
    MbButtons buttons = MbButtons::Ok;
    MbIcon icon = MbIcon::Default;
};

class MessageBoxHost {
public:
    virtual ~MessageBoxHost() = default;
    // Shows the box modally over parent (may be null) and returns the answer.
    virtual MbResult Show(QWidget* parent, const MessageBoxRequest& request) = 0;
};

// Installs a host for the whole program; nullptr brings back the QMessageBox
// host. Returns the host that was installed before (nullptr for the default).
MessageBoxHost* SetMessageBoxHost(MessageBoxHost* host);

// A message box with a string-table text. The caption is the application's
// name; the default icon follows the buttons (a question for Yes/No, else a
// warning).
MbResult ShowMessageBox(QWidget* parent, uint32_t stringId, MbButtons buttons = MbButtons::Ok,
                        MbIcon icon = MbIcon::Default);

// The same with a text made by the caller (a string-table text with a name
// put in, a result-code text).
MbResult ShowMessageBoxText(QWidget* parent, const QString& text, MbButtons buttons = MbButtons::Ok,
                            MbIcon icon = MbIcon::Default);
