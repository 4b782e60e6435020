// The two ways the document tells the user something: a message box, which
// the windows show (and tests answer), and the message log, which the
// document keeps. Texts are Shift_JIS.
#pragma once

#include <cstdint>
#include <string>

// Buttons and icons of a message box, and its answers.
enum MessageBoxStyle : uint32_t {
    MSGBOX_OK = 0x0,
    MSGBOX_OKCANCEL = 0x1,
    MSGBOX_YESNO = 0x4,
    MSGBOX_ICON_ERROR = 0x10,
    MSGBOX_ICON_QUESTION = 0x20,
    MSGBOX_ICON_WARNING = 0x30,
    MSGBOX_ICON_INFORMATION = 0x40,
};
enum MessageBoxAnswer : int {
    MSGBOX_ANSWER_OK = 1,
    MSGBOX_ANSWER_CANCEL = 2,
    MSGBOX_ANSWER_YES = 6,
    MSGBOX_ANSWER_NO = 7,
};

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // Shows text with the style's buttons and icon; returns the button chosen.
    virtual int ShowMessageBox(const std::string& text, uint32_t style) = 0;
};

// Levels of the message log.
constexpr int MSG_LEVEL_INFO = 0;
constexpr int MSG_LEVEL_WARNING = 1;
constexpr int MSG_LEVEL_ERROR = 10;

class IMessageLogSink {
public:
    virtual ~IMessageLogSink() = default;
    // Adds an entry (level, text, UPS id or 0, second text or empty); true
    // when it was added.
    virtual bool AddMessage(int level, const std::string& text, uint32_t upsId, const std::string& secondText) = 0;
};
