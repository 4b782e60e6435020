// Recorders for the document's small interfaces: what the code under test
// would have shown in a message box or added to the message log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/document/MessageBox.h"

class MessageBoxRecorder : public IMessageBox {
public:
    struct Shown {
        std::string text;
        uint32_t style;
    };
    int ShowMessageBox(const std::string& text, uint32_t style) override {
        shown.push_back({text, style});
        return answer;
    }
    std::vector<Shown> shown;
    int answer = MSGBOX_ANSWER_OK;
};

class MessageLogRecorder : public IMessageLogSink {
public:
    struct Entry {
        int level;
        std::string text;
        uint32_t upsId;
        std::string secondText;
    };
    bool AddMessage(int level, const std::string& text, uint32_t upsId, const std::string& secondText) override {
        entries.push_back({level, text, upsId, secondText});
        return true;
    }
    std::vector<Entry> entries;
};
