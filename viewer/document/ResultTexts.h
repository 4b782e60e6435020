// Texts of result codes: the collector's results (RC_*), the viewer's
// transport codes (COMM_* and socket errors) and the agent-operation codes
// of messages.def, and how the document reports them in the message log and
// in message boxes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class IMessageBox;
class IMessageLogSink;

// Message kinds of messages.def.
constexpr int AGENT_MSG_UPS_AGENT = 1;  // [upsagentmsg]: shutdown and power-on results
constexpr int AGENT_MSG_SEQUENCE = 2;   // [SEQUENCE_CMD_MSG]: schedule transfer results

class CResultTexts {
public:
    // messages.def at messagesDefPath (it may be missing); reports go to log
    // and box (either may be null: that report is then left out).
    CResultTexts(std::string messagesDefPath, IMessageLogSink* log, IMessageBox* box);

    void SetMessagesDefPath(std::string path) { m_messagesDefPath = std::move(path); }
    const std::string& GetMessagesDefPath() const { return m_messagesDefPath; }

    // The string id of a collector result; 61522 "エラー" for a code without
    // a text of its own.
    static uint32_t GetErrorStringId(int32_t code);
    // Its text (Shift_JIS); the string id goes to stringId when given.
    static std::string GetErrorText(int32_t code, uint32_t* stringId = nullptr);

    // The text and level of a transport code: the viewer's own codes, or the
    // system's text of a socket error. False (empty text) when there is none.
    static bool GetCommText(int code, std::string& text, uint32_t* stringId = nullptr, int* level = nullptr);

    // The code's text as an error in the message log, with the UPS id and
    // second text; also in a message box when box is set.
    void ShowError(int32_t code, uint32_t upsId, std::string_view secondText, bool box);
    // A transport failure in the message log (nothing for 0); a reset
    // connection (10054) also in a message box.
    void ReportCommError(int code);
    // The transport code's text in a message box; false when it has none.
    bool ShowCommError(int code);
    // The text of a reset connection in a message box.
    void ShowResetMessage(const std::string& text);

    // Text and level of an agent result code from messages.def: kind 1
    // [upsagentmsg], kind 2 [SEQUENCE_CMD_MSG]. The level is l<code>, else
    // ldefault, else 0; the text m<code>, else "失敗しました。 [0x<code>]".
    // Another kind gives false, the fallback text and the level untouched.
    bool GetAgentMessage(int kind, int code, std::string& text, int& level) const;

private:
    std::string m_messagesDefPath;
    IMessageLogSink* m_log;
    IMessageBox* m_box;
};
