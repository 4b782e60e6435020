// Helpers of the engine tests: a temporary program folder with the collector
// log and the alarm log in it, a scriptable in-process agent, and a tree of
// UPS entries the test controls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "collector/agents/UPSAgentIF.h"
#include "collector/engine/AlarmHistory.h"
#include "collector/engine/ErrorLog.h"
#include "collector/engine/UPSTreeSource.h"
#include "peers/MemoryTree.h"
#include "collector/service/ServiceLog.h"

namespace enginetest {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One line of the collector log.
struct LogLine {
    int kind = 0;
    uint32_t code = 0;
    std::string text;   // between the double quotes
    std::string data;   // the hex text after them
};

inline std::vector<LogLine> ParseLog(const std::string& path) {
    std::vector<LogLine> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string raw; std::getline(in, raw);) {
        // date,time,kind,0xcode,"text"[,data]
        size_t pos = 0;
        std::vector<std::string> head;
        for (int i = 0; i < 4; ++i) {
            const size_t comma = raw.find(',', pos);
            if (comma == std::string::npos)
                break;
            head.push_back(raw.substr(pos, comma - pos));
            pos = comma + 1;
        }
        if (head.size() != 4)
            continue;
        LogLine line;
        line.kind = std::atoi(head[2].c_str());
        line.code = static_cast<uint32_t>(std::strtoul(head[3].c_str(), nullptr, 16));
        const size_t open = raw.find('"', pos);
        const size_t close = raw.rfind('"');
        if (open == std::string::npos || close <= open)
            continue;
        line.text = raw.substr(open + 1, close - open - 1);
        if (close + 1 < raw.size() && raw[close + 1] == ',')
            line.data = raw.substr(close + 2);
        lines.push_back(line);
    }
    return lines;
}

// A temporary program folder for one test: KELDA_HOME, the collector log
// "kelda.log", the alarm log (size limit given) and an empty history with
// the default limit.
class EngineHome {
public:
    explicit EngineHome(int errorLogSize = 0x100000) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelda-engine-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl + "/";
        setenv("KELDA_HOME", m_path.c_str(), 1);
        g_serviceLog.Open((m_path + "kelda.log").c_str(), 64 * 1024 * 1024);
        InitErrorLog(errorLogSize);
        g_alarmHistory.Clear();
        g_alarmHistory.SetLimit(ALARM_HISTORY_DEFAULT_LIMIT);
    }
    ~EngineHome() {
        g_alarmHistory.Clear();
        g_serviceLog.Open("", 0);
        unsetenv("KELDA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    EngineHome(const EngineHome&) = delete;
    EngineHome& operator=(const EngineHome&) = delete;

    std::string operator/(const std::string& name) const { return m_path + name; }
    const std::string& Path() const { return m_path; }
    std::vector<LogLine> Log() const { return ParseLog(m_path + "kelda.log"); }
    // Codes of the event lines (kinds 1, 16 and 256 with a 4-byte status bit).
    std::vector<uint32_t> EventCodes() const {
        std::vector<uint32_t> codes;
        for (const LogLine& line : Log()) {
            if (line.data.size() == 9 && (line.code & 0xF00000) != 0)
                codes.push_back(line.code);
        }
        return codes;
    }
    std::string ErrorLogText() const { return ReadFile(m_path + "error.log"); }
    std::vector<std::string> ErrorLogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ErrorLogText());
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string m_path;
};

// An in-process agent whose status word, poll result and transfer state the
// test sets. Every poll is counted; a poll can be made to block until the
// engine discontinues the agent.
class FakeAgent : public UPSAgentIF {
public:
    explicit FakeAgent(int kind, std::atomic<int>* destroyed = nullptr)
        : m_kind(kind), m_destroyed(destroyed) {}
    ~FakeAgent() override {
        if (m_destroyed)
            ++*m_destroyed;
    }

    int getDataFromTarget() override {
        ++polls;
        if (onPoll)
            onPoll(*this);
        return succeed ? 1 : 0;
    }
    int fillDataItems(DataItemList& list, char* text, int length) override {
        if (!text || length < 1)
            return 0;
        text[0] = 0;
        list.status = m_status;
        for (int i = 0; i < list.count; ++i) {
            list.items[i].flag = ITEMFLAG_VALID;
            list.items[i].SetInt(polls.load());
        }
        return 1;
    }
    bool logonTarget() override { return true; }
    int logoffTarget() override { return 1; }

    void SetWord(uint32_t word) { m_status = word; }
    void SetTransferBusy(bool busy) { m_transferState = busy ? TRANSFER_BUSY : TRANSFER_DONE; }
    int Kind() const { return m_kind; }

    std::atomic<int> polls{0};
    std::atomic<bool> succeed{true};
    std::function<void(FakeAgent&)> onPoll;

private:
    int m_kind;
    std::atomic<int>* m_destroyed;
};

// Makes FakeAgents for kinds 1 to 4 (nullptr for others) and remembers them.
class FakeAgentFactory {
public:
    std::function<std::shared_ptr<UPSAgentIF>(int)> Function() {
        return [this](int kind) -> std::shared_ptr<UPSAgentIF> {
            if (kind < 1 || kind > 4)
                return nullptr;
            auto agent = std::make_shared<FakeAgent>(kind, &destroyed);
            agent->onPoll = onPoll;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_agents.push_back(agent);
            ++created;
            return agent;
        };
    }
    // The live agent of a host (exact text), or nullptr.
    std::shared_ptr<FakeAgent> Agent(const std::string& host) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& weak : m_agents) {
            if (auto agent = weak.lock(); agent && agent->getHost() == host)
                return agent;
        }
        return nullptr;
    }

    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    // Given to every agent made from now on.
    std::function<void(FakeAgent&)> onPoll;

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<FakeAgent>> m_agents;
};

// A tree of UPS entries.
using FakeTree = testpeers::MemoryTree;

// A data-item list of one item and its text buffer, as a session hands them
// to the engine.
struct OneItemList {
    OneItemList() {
        list.count = 1;
        list.items = &item;
    }
    OneItemList(const OneItemList&) = delete;
    OneItemList& operator=(const OneItemList&) = delete;

    DataItem item;
    DataItemList list;
    char text[16] = {};
};

inline std::vector<uint32_t> HistoryBits() {
    std::vector<AlarmHistoryEntry> entries;
    g_alarmHistory.Query(0, 0, 0, entries);
    std::vector<uint32_t> bits;
    for (const auto& entry : entries)
        bits.push_back(entry.bits);
    return bits;
}

}  // namespace enginetest
