// The viewer's message log: what happened in this run (connections, errors,
// results of operations), newest last, at most 1024 entries. Written by the
// user-interface thread and by workers, read by the views; every call holds
// the log's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/Sync.h"

class CTreeNode;

struct MessageLogEntry {
    uint32_t time = 0;       // seconds since 1970 when the entry was added
    int level = 0;           // 0 information, 1 warning, 10 error
    uint32_t messageId = 0;  // always 0
    uint32_t upsId = 0;      // the UPS the message concerns, 0 for none
    std::string text;        // Shift_JIS
    std::string secondText;  // a host address, a user name, or empty
};

class CMessageLog {
public:
    static constexpr size_t MAX_ENTRIES = 1024;

    CMessageLog() = default;
    virtual ~CMessageLog() = default;
    CMessageLog(const CMessageLog&) = delete;
    CMessageLog& operator=(const CMessageLog&) = delete;

    // Appends an entry with the current time; beyond 1024 entries the
    // oldest goes. Always true.
    bool Add(int level, const std::string& text, uint32_t upsId, const std::string& secondText = std::string());
    // The same with a given time.
    bool AddAt(uint32_t time, int level, const std::string& text, uint32_t upsId,
               const std::string& secondText = std::string());
    // A copy of entry index (0 the oldest); false outside 0 .. count - 1.
    bool GetAt(size_t index, MessageLogEntry& entry) const;
    size_t GetCount() const;
    // "情報" (0), "警告" (1) or "エラー" (10); other levels: empty and false.
    static bool GetLevelText(int level, std::string& text);
    // Rows for printing and export: a title row, then per entry date and
    // time, level, the UPS's name (looked up below root; a blank without a
    // tree) and the text, joined by separator. Always true.
    bool Export(std::vector<std::string>& rows, char separator, CTreeNode* root) const;

    // The log's lock, for a caller that reads the newest entry and adds
    // depending on it in one step.
    plat::CriticalSection& GetLock() const { return m_lock; }

private:
    mutable plat::CriticalSection m_lock;
    std::deque<MessageLogEntry> m_entries;
};
