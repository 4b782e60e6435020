// What the main window does with the document on its timers and with the
// replies the collector client posts (tests drive the document the same
// way): the poll tick queues the live-data request through the cache, the
// posted reply is applied by the document, and the change bits decide what
// is loaded again.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <thread>

#include "DocumentFixture.h"

namespace doctest {

class MainFrameSteps {
public:
    explicit MainFrameSteps(ViewerSide& side) : m_side(side), m_doc(*side.doc) {}

    // Login and the loads that follow it.
    bool Connect(const std::string& user, const std::string& password) {
        if (!m_doc.ConnectAndLoad("127.0.0.1", user, password, false)) {
            // What the user would have read, for the failing test's output.
            for (const std::string& m : m_side.Messages()) std::fprintf(stderr, "login failed; log: %s\n", m.c_str());
            for (const auto& b : m_side.boxes.shown)
                std::fprintf(stderr, "login failed; box: %s\n", Utf8(b.text).c_str());
            return false;
        }
        UpdateStatusList();
        UpdateFailureList(false);
        return true;
    }

    // One tick of the poll timer: the request is queued, its posted reply
    // applied, and the change bits acted on. False when nothing good came.
    bool Poll(int timeoutMs = 15000) {
        if (!m_doc.GetVitalDataCache().RequestUpdate()) return false;
        PostedReply posted;
        if (!NextReply(posted, timeoutMs)) return false;
        if (posted.command != 0x8009 || (posted.result != 0 && posted.result != 0x9000)) return false;
        const bool applied = m_doc.ApplyVitalDataReply(posted.reply);
        lastBits = m_doc.GetChangeBits();
        if (applied && lastBits != 0) ApplyChanges(lastBits);
        return applied;
    }

    // The keep-alive tick: queued, its reply applied; a changed configuration
    // also reloads the whole failure list.
    bool KeepAlive(int timeoutMs = 15000) {
        if (m_doc.SendKeepAlive() != 0) return false;
        PostedReply posted;
        if (!NextReply(posted, timeoutMs) || posted.command != 0x8033) return false;
        if (!m_doc.ApplyKeepAliveReply(posted.reply)) return false;
        lastBits = m_doc.GetChangeBits();
        if (lastBits != 0) ApplyChanges(lastBits | CHANGE_FAILURES);
        return true;
    }

    // Polls until probe holds (bounded in time).
    bool PollUntil(const std::function<bool()>& probe, int boundMs = 40000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (std::chrono::steady_clock::now() < deadline) {
            Poll();
            if (probe()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return probe();
    }

    void ApplyChanges(uint32_t bits) {
        if (bits & CHANGE_CONFIG) {
            ++configReloads;
            if (m_doc.LoadConfiguration()) m_doc.NotifyViews(WM_CONFIG_LOADED, 0, 0);
            bits |= CHANGE_STATUS;
        }
        bool changes = false;
        if (bits & CHANGE_STATUS) {
            UpdateStatusList();
            changes = (bits & CHANGE_FAILURES) == 0;
        }
        if (bits & CHANGE_FAILURES) UpdateFailureList(true);
        if (changes) UpdateFailureList(false);
        m_doc.ClearChangeBits();
    }

    void UpdateStatusList() {
        bool unacknowledged = false;
        if (m_doc.GetStatusList(unacknowledged)) blinking = unacknowledged;
        m_doc.NotifyViews(WM_STATUS_CHANGED, 0, 0);
    }

    void UpdateFailureList(bool whole) {
        if (m_doc.GetFailureList(whole)) m_doc.NotifyViews(WM_FAILURES_CHANGED, 0, 0);
    }

    uint32_t lastBits = 0;
    int configReloads = 0;
    bool blinking = false;

private:
    bool NextReply(PostedReply& out, int timeoutMs) {
        const std::vector<PostedReply> replies = m_side.recorder.WaitReplies(m_taken + 1, timeoutMs);
        if (replies.size() <= m_taken) return false;
        out = replies[m_taken++];
        return true;
    }

    ViewerSide& m_side;
    CVelmoDoc& m_doc;
    size_t m_taken = 0;
};

}  // namespace doctest
