// What the document tests share: a real collector in a prepared program
// folder (the installation data of resources/, a tree of nested groups, UPS
// entries and PCs written by the collector's own tree manager), a viewer
// folder with its profile, and recorders for the windows the document
// reports to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Recorders.h"
#include "CollectorTree.h"
#include "collector/server/CollectorProcess.h"
#include "peers/ViewerHome.h"
#include "platform/Cp932.h"
#include "viewer/document/VelmoDoc.h"

namespace doctest {

inline std::string ReadPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The collector's program folder gets the viewer definition file, as the
// run scripts install it.
inline void InstallCollectorData(viewer::CollectorProcess& collector) {
    collector.WriteFile("System/Velmodef.ini", ReadPath(std::string(KELDA_RESOURCES) + "/Velmodef.ini"));
}

// ---- recorders ----

struct Hint {
    uint32_t message;
    uint32_t nodeId;
    long value;
};

struct PostedReply {
    uint32_t command;
    int result;
    std::vector<uint8_t> reply;
};

// The main window as the document sees it: change hints, timers, queued
// replies (waitable) and the progress window (the work runs on a thread of
// its own, as under the real window).
class FrameRecorder : public IChangeHintTarget, public IFrameTimers, public ICommReplySink, public IProgressHost {
public:
    long OnChangeHint(uint32_t message, uint32_t nodeId, long value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        hints.push_back({message, nodeId, value});
        return 0;
    }
    void SetTimer(uint32_t id, uint32_t ms) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        timers.emplace_back(id, ms);
    }
    void KillTimer(uint32_t id) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        timers.emplace_back(id, 0u);
    }
    void PostCommReply(uint32_t command, int result, std::vector<uint8_t> reply) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        replies.push_back({command, result, std::move(reply)});
        m_cv.notify_all();
    }
    int RunProgress(const ProgressJob& job) override {
        struct Sink : IProgressSink {
            FrameRecorder* owner;
            int result = -12345;
            void PostProgress(uint32_t code, int64_t value) override {
                owner->Record(code, value);
                if (code == PROGRESS_DONE || code == PROGRESS_CANCELLED) result = static_cast<int>(value);
            }
            int64_t SendProgress(uint32_t code, int64_t value) override {
                owner->Record(code, value);
                return code == PROGRESS_PERCENT && owner->cancelAtPercent >= 0 && value >= owner->cancelAtPercent;
            }
        } sink;
        sink.owner = this;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            operations.push_back(job.operation);
        }
        std::thread worker([&] { job.work(sink); });
        worker.join();
        return sink.result;
    }
    void Record(uint32_t code, int64_t value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        progress.emplace_back(code, value);
    }

    std::vector<PostedReply> WaitReplies(size_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return replies.size() >= count; });
        return replies;
    }
    bool HasHint(uint32_t message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Hint& h : hints)
            if (h.message == message) return true;
        return false;
    }
    bool HasTimer(uint32_t id, uint32_t ms) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& t : timers)
            if (t.first == id && t.second == ms) return true;
        return false;
    }
    bool HasProgress(uint32_t code) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& p : progress)
            if (p.first == code) return true;
        return false;
    }

    std::vector<Hint> hints;
    std::vector<std::pair<uint32_t, uint32_t>> timers;  // (id, period); period 0: killed
    std::vector<PostedReply> replies;
    std::vector<uint32_t> operations;
    std::vector<std::pair<uint32_t, int64_t>> progress;
    int cancelAtPercent = -1;  // answer cancel to the first percent at or above this

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// A viewer folder with its profile aimed at a collector port, and a document
// reporting to the recorders.
class ViewerSide {
public:
    explicit ViewerSide(uint16_t port, const std::string& extraProfile = std::string(), int commTimeout = 10) {
        // messages.def as the run scripts install it.
        home.Write("messages.def", ReadPath(std::string(KELDA_RESOURCES) + "/messages.def"));
        home.Write("velmo.ini", "[KELDA]\nport=" + std::to_string(port) + "\n[COMM]\ntimeout=" +
                                    std::to_string(commTimeout) + "\n[SOCKTIMER]\nTIME=1000\nAUTOLOGINTIME=1000\n" +
                                    extraProfile);
        doc = std::make_unique<CVelmoDoc>(CViewerProfile(home.File("velmo.ini")));
        DocumentFrame frame;
        frame.mainWindow = &recorder;
        frame.timers = &recorder;
        frame.messageBoxes = &boxes;
        frame.replies = &recorder;
        frame.progress = &recorder;
        doc->SetFrame(frame);
    }
    ~ViewerSide() { doc.reset(); }

    // The texts (UTF-8) of the message log, oldest first.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        CMessageLog& log = doc->GetMessageLog();
        for (size_t i = 0; i < log.GetCount(); ++i) {
            MessageLogEntry entry;
            if (log.GetAt(i, entry)) out.push_back(plat::Cp932ToUtf8(entry.text) + "|" + plat::Cp932ToUtf8(entry.secondText));
        }
        return out;
    }
    bool HasMessage(const std::string& utf8) {
        for (const std::string& m : Messages())
            if (m.find(utf8) != std::string::npos) return true;
        return false;
    }

    viewertest::ViewerHome home;
    FrameRecorder recorder;
    MessageBoxRecorder boxes;
    std::unique_ptr<CVelmoDoc> doc;
};

// Shift_JIS text of the document as UTF-8, to compare with source text.
inline std::string Utf8(const std::string& cp932) { return plat::Cp932ToUtf8(cp932); }

// How many requests action sent: each request takes one transaction number
// (and so does asking for the next one).
template <typename Action>
uint32_t RequestsOf(CVelmoDoc& doc, Action action) {
    const uint32_t before = doc.NextTransaction();
    action();
    return doc.NextTransaction() - before - 1;
}

// Child names of a node, in order (CP932).
inline std::vector<std::string> ChildNames(const CTreeNode* node) {
    std::vector<std::string> names;
    for (size_t i = 0; node && i < node->GetChildCount(); ++i) names.push_back(node->GetChild(i)->GetDisplayName());
    return names;
}

}  // namespace doctest
