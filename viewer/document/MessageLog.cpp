/*
 * Keeps the entries in a deque under one lock: Add stamps the current time and passes on to AddAt,
 * which appends and then drops entries from the front while the limit is exceeded. Readers get
 * copies or finished text rows, so they hold no reference into the deque once the lock is
 * released.
 */
#include "viewer/document/MessageLog.h"

#include <ctime>

#include "common/Utilities.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/TreeNode.h"

namespace {

constexpr uint32_t kTitleIds[] = {61449, 61450, 61451, 61452, 61453};  // 日付 時刻 種類 名前 内容
constexpr size_t kNodeNameBuffer = 256;

}  // namespace

bool CMessageLog::Add(int level, const std::string& text, uint32_t upsId, const std::string& secondText) {
    return AddAt(static_cast<uint32_t>(std::time(nullptr)), level, text, upsId, secondText);
}

bool CMessageLog::AddAt(uint32_t time, int level, const std::string& text, uint32_t upsId,
                        const std::string& secondText) {
    plat::ScopedLock lock(m_lock);
    // The 0 fills messageId. Trimming after the push means that an index is only a position: once
    // the log is full, each addition shifts the older entries down by one.
    m_entries.push_back(MessageLogEntry{time, level, 0, upsId, text, secondText});
    while (m_entries.size() > MAX_ENTRIES) m_entries.pop_front();
    return true;
}

bool CMessageLog::GetAt(size_t index, MessageLogEntry& entry) const {
    plat::ScopedLock lock(m_lock);
    // The range is checked under the same lock as the copy, because an earlier GetCount may be out
    // of date by now.
    if (index >= m_entries.size()) return false;
    entry = m_entries[index];
    return true;
}

size_t CMessageLog::GetCount() const {
    plat::ScopedLock lock(m_lock);
    return m_entries.size();
}

bool CMessageLog::GetLevelText(int level, std::string& text) {
    switch (level) {
    case 0: text = LoadStringCp932(62457); return true;
    case 1: text = LoadStringCp932(61456); return true;
    case 10: text = LoadStringCp932(61455); return true;
    default: text.clear(); return false;
    }
}

bool CMessageLog::Export(std::vector<std::string>& rows, char separator, CTreeNode* root) const {
    plat::ScopedLock lock(m_lock);
    // One row more than there are entries: row 0 takes the titles and entry i goes to row i + 1,
    // so an empty log still gives the title row.
    rows.assign(m_entries.size() + 1, std::string());
    for (size_t i = 0; i < std::size(kTitleIds); ++i) {
        if (i > 0) rows[0] += separator;
        rows[0] += LoadStringCp932(kTitleIds[i]);
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const MessageLogEntry& entry = m_entries[i];
        std::string when;
        const time_t t = entry.time;
        struct tm local {};
        if (localtime_r(&t, &local)) {
            std::string level;
            GetLevelText(entry.level, level);
            // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024/03. Date,
            // time and level become three columns; an unknown level leaves its column empty.
            when = FormatText("%04d/%02d/%02d%c%02d:%02d%c%s", local.tm_year + 1900, local.tm_mon + 1,
                              local.tm_mday, separator, local.tm_hour, local.tm_min, separator, level.c_str());
        }
        std::string name = " ";
        if (root) {
            name.clear();
            // An id that is not found below root leaves the name empty, whereas a missing tree
            // gives a single blank.
            if (CTreeNode* node = root->FindNode(entry.upsId)) node->GetDisplayName(name, kNodeNameBuffer);
        }
        rows[i + 1] = when + separator + name + separator + entry.text;
    }
    return true;
}
