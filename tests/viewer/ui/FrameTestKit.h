// What the main-window tests share: a viewer folder with its profile, a
// document and the main window over it, a view that records the change
// hints, and replies of the two queued requests as the collector sends them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Frame.h"
#include "common/Protocol.h"
#include "peers/ViewerHome.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/MessageBoxHost.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/ui/AppSettings.h"
#include "viewer/ui/MainFrame.h"

namespace frametest {

// A view that only listens.
class HintRecorder : public IChangeHintTarget {
public:
    long OnChangeHint(uint32_t message, uint32_t, long) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        messages.push_back(message);
        return 0;
    }
    std::vector<uint32_t> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint32_t> out;
        out.swap(messages);
        return out;
    }
    size_t Count(uint32_t message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (uint32_t m : messages) n += m == message;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<uint32_t> messages;
};

// Message boxes answered as told, with their texts (UTF-8) kept. onShow runs
// inside the box, as the user's nested event loop would.
class BoxRecorder : public MessageBoxHost {
public:
    BoxRecorder() { m_previous = SetMessageBoxHost(this); }
    ~BoxRecorder() override { SetMessageBoxHost(m_previous); }
    MbResult Show(QWidget* parent, const MessageBoxRequest& request) override {
        texts.push_back(request.text.toStdString());
        parents.push_back(parent);
        if (onShow) onShow();
        return answer;
    }
    size_t Count(const std::string& utf8) const {
        size_t n = 0;
        for (const std::string& t : texts) n += t == utf8;
        return n;
    }
    std::vector<std::string> texts;
    std::vector<QWidget*> parents;  // the window each box was shown over
    MbResult answer = MbResult::Ok;
    std::function<void()> onShow;

private:
    MessageBoxHost* m_previous = nullptr;
};

// The live-data reply: header, the configuration and status counters, the
// new-failures flag, and no group.
inline std::vector<uint8_t> VitalReply(uint32_t configCounter, uint32_t statusCounter, uint32_t newFailures,
                                       uint32_t command = proto::CMD_GET_UPS_DATA | proto::REPLY_FLAG) {
    std::vector<uint8_t> reply(48, 0);
    proto::PutWord(reply.data() + proto::OFF_COMMAND, command);
    proto::PutWord(reply.data() + proto::OFF_FRAME_SIZE, static_cast<uint32_t>(reply.size()));
    proto::PutWord(reply.data() + proto::OFF_TRANSACTION, 0xFFFFFFFFu);
    proto::PutWord(reply.data() + 16, configCounter);
    proto::PutWord(reply.data() + 20, statusCounter);
    proto::PutWord(reply.data() + 24, newFailures);
    return reply;
}

// The keep-alive reply with the configuration counter.
inline std::vector<uint8_t> KeepAliveReply(uint32_t configCounter) {
    std::vector<uint8_t> reply(28, 0);
    proto::PutWord(reply.data() + proto::OFF_COMMAND, proto::CMD_POLL | proto::REPLY_FLAG);
    proto::PutWord(reply.data() + proto::OFF_FRAME_SIZE, static_cast<uint32_t>(reply.size()));
    proto::PutWord(reply.data() + 16, configCounter);
    return reply;
}

constexpr uint32_t kVitalDataReply = proto::CMD_GET_UPS_DATA | proto::REPLY_FLAG;
constexpr uint32_t kKeepAliveReply = proto::CMD_POLL | proto::REPLY_FLAG;

// A viewer folder with its profile, the document and the main window.
class FrameSide {
public:
    explicit FrameSide(const std::string& profile = std::string()) {
        home.Write("velmo.ini", profile);
        doc = std::make_unique<CVelmoDoc>(CViewerProfile(home.File("velmo.ini")));
        settings = std::make_unique<CAppSettings>(CViewerProfile(home.File("velmo.ini")));
        settings->Load();
        frame = std::make_unique<CMainFrame>(*doc, *settings);
        frame->resize(900, 640);
        frame->show();
        doc->AddView(&hints);
        QApplication::processEvents();
    }
    ~FrameSide() {
        doc->RemoveView(&hints);
        frame.reset();
        doc.reset();
    }

    // The texts (UTF-8) of the message log, oldest first.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        CMessageLog& log = doc->GetMessageLog();
        for (size_t i = 0; i < log.GetCount(); ++i) {
            MessageLogEntry entry;
            if (log.GetAt(i, entry)) out.push_back(plat::Cp932ToUtf8(entry.text));
        }
        return out;
    }

    QTimer& Timer(uint32_t id) { return *frame->Timer(id); }

    viewertest::ViewerHome home;
    HintRecorder hints;
    std::unique_ptr<CVelmoDoc> doc;
    std::unique_ptr<CAppSettings> settings;
    std::unique_ptr<CMainFrame> frame;
};

// Runs the event loop until probe holds or boundMs passed.
template <class Probe>
bool WaitFor(Probe probe, int boundMs) {
    QElapsedTimer clock;
    clock.start();
    while (!probe()) {
        if (clock.elapsed() > boundMs) return probe();
        QTest::qWait(20);
    }
    return true;
}

}  // namespace frametest
