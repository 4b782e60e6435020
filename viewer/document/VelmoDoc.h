// The viewer's single document: the configuration tree, the live-data cache,
// the message log, the layout settings and the collector client, with one
// member function per collector command. This header holds the request
// plumbing every command uses, the change hints to the views, login and
// logout, the configuration download, node properties and the named-file
// transfers.
//
// Document functions run on the user-interface thread, except those the
// progress window's worker calls (the file transfers); the collector client
// serialises its callers, so two threads never take each other's replies.
// The selected, current and target nodes are held as node ids and looked up
// when used, so a reload or a delete never leaves one pointing at a freed node.
// A command takes the nodes it acts on as snapshots (CNodeSnapshot): a
// dialog, a message box or the progress window runs the event loop, where a
// reload may replace the tree; each command function looks its nodes up
// again and acts only on the entries the snapshots were taken of.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/document/AgentRegistration.h"
#include "viewer/document/DefinitionFile.h"
#include "viewer/document/DocumentHooks.h"
#include "viewer/document/FailureMap.h"
#include "viewer/document/FetchRetry.h"
#include "viewer/document/LayoutSettings.h"
#include "viewer/document/MessageBox.h"
#include "viewer/document/MessageLog.h"
#include "viewer/document/NodeSnapshot.h"
#include "viewer/document/PowerBatch.h"
#include "viewer/document/ResultTexts.h"
#include "viewer/document/SockComm.h"
#include "viewer/document/StatusList.h"
#include "viewer/document/TreeNode.h"
#include "viewer/document/UserTable.h"
#include "viewer/document/ViewerProfile.h"
#include "viewer/document/VitalDataCache.h"

// The windows the document reports to; any of them may be null.
struct DocumentFrame {
    IChangeHintTarget* mainWindow = nullptr;  // gets every change hint after the views
    IFrameTimers* timers = nullptr;
    IMessageBox* messageBoxes = nullptr;
    ICommReplySink* replies = nullptr;        // answers of queued requests (WM_COMM_REPLY)
    IProgressHost* progress = nullptr;        // without one, long operations run on the caller's thread
    ILayoutWindow* layoutWindow = nullptr;    // what the column layout places and sizes
};

// Change bits (set from the reply handling of the main window).
constexpr uint32_t CHANGE_CONFIG = 1;
constexpr uint32_t CHANGE_STATUS = 2;
constexpr uint32_t CHANGE_FAILURES = 4;

// Properties of the target node (GetProperties); which fields apply depends
// on the node's kind.
struct NodeProperties {
    std::string comment;
    uint32_t rights = 0;           // group: the user's RIGHT_* bits
    uint32_t masterUps = 0;        // group
    uint32_t lastShutdownUps = 0;  // group
    std::string address;           // PC
};

class CVelmoDoc : public IMessageLogSink, public IMessageBox, public IVitalDataRequester {
public:
    // Reads its settings from the viewer profile and starts the collector
    // client's thread.
    CVelmoDoc();
    explicit CVelmoDoc(const CViewerProfile& profile);
    // A document without a collector client: its synchronous requests go to
    // exchange (which must outlive it), connecting and disconnecting succeed
    // at once, and queued requests are refused. For replies recorded or made
    // up, without a socket.
    CVelmoDoc(const CViewerProfile& profile, IRequestExchange& exchange);
    ~CVelmoDoc() override;
    CVelmoDoc(const CVelmoDoc&) = delete;
    CVelmoDoc& operator=(const CVelmoDoc&) = delete;

    // ---- The windows ----
    void SetFrame(const DocumentFrame& frame);
    void AddView(IChangeHintTarget* view);
    void RemoveView(IChangeHintTarget* view);

    // Leaves out the pauses between the polls of a busy or running
    // operation (for a document whose replies need no waiting for).
    void SkipPauses(bool skip) { m_skipPauses = skip; }

    // ---- Request plumbing ----
    // Fills a 16-byte header (command, frame size, the next transaction, the
    // user number) and returns the transaction.
    uint32_t BuildHeader(uint8_t* header, uint32_t command, uint32_t frameSize);
    // The counter is raised and returned; from -1 it goes to 1 (never 0).
    uint32_t NextTransaction();
    // One exchange on the client's synchronous slot: 0 with reply holding the
    // reply frame, or the transport code. Restarts the keep-alive timer.
    // replyBegan (when given) tells whether any byte of a reply arrived: a
    // failure without one is a cut (CommRequest). A stand-in exchange's
    // failure counts as one without.
    int SyncRequest(std::vector<uint8_t> request, std::vector<uint8_t>& reply, uint32_t replyWaits,
                    bool* replyBegan = nullptr);
    // SyncRequest, and a failure is reported (ReportCommError).
    int Request(std::vector<uint8_t> request, std::vector<uint8_t>& reply, uint32_t replyWaits,
                bool* replyBegan = nullptr);
    // Queues a request; its answer goes to the frame's reply sink. 0 queued,
    // -1 refused (queue full, the same command waiting, or no client).
    int AsyncRequest(std::vector<uint8_t> request, uint32_t replyWaits);
    // True when the reply has its header, answers the transaction with the
    // expected command, its FrameSize fits what arrived and its Result is not
    // negative (a positive partial status passes).
    bool CheckReply(const std::vector<uint8_t>& reply, uint32_t expectedCommand, uint32_t transaction) const;
    // Connects the client to host:port: 0, the client's error, or -1 without a client.
    int Connect(const std::string& host, int port);
    int Disconnect();
    void RestartKeepAlive();

    // ---- Change hints and messages ----
    // Sends the hint to every view in order, then to the main window; the
    // last answer, or -1 without views.
    long NotifyViews(uint32_t message, uint32_t nodeId = 0, long value = 0);
    // Adds to the message log and broadcasts WM_MESSAGE_ADDED. A repeat of
    // "データ収集との通信が切断されています。" for the same UPS and level is dropped (false).
    bool AddMessage(int level, const std::string& text, uint32_t upsId, const std::string& secondText) override;
    bool AddMessageId(int level, uint32_t stringId, uint32_t upsId, const std::string& secondText);
    // IMessageBox: passed on to the frame's message boxes (0 without them).
    int ShowMessageBox(const std::string& text, uint32_t style) override;
    // The display name of the group or UPS entry with that id, cut to
    // bufferSize - 1 bytes; false (empty) when there is none.
    bool GetNodeName(uint32_t nodeId, std::string& out, size_t bufferSize) const;
    // The ping command for the target node as program and arguments: the
    // template split at blanks, then every "%IPADDRESS%" replaced by its
    // address. Only a dotted address or host-name characters without a
    // leading '-' are put in.
    bool GetPingCommand(std::vector<std::string>& arguments);
    // Whether the profile sets up ping (its switch and both templates).
    bool IsPingConfigured() const { return m_pingOn; }

    // ---- Change bits ----
    // The tree, the status list and the failure list are each fetched again
    // after a failure as CFetchRetry says: a cut one at the next good poll and
    // then after ever longer pauses, one that couldn't be read when its
    // counter moves on.
    // The collector's configuration counter of a poll or keep-alive reply:
    // one other than the tree's asks for a reload, and so does a tree owed
    // since a reload was cut off or an edit reply couldn't be taken; but not
    // a counter at which the tree couldn't be read, nor during a pause
    // unless the counter moved on since the reload was cut, nor the counter
    // the viewer's own last edit replaced (a reply the collector answered
    // before that edit but handled after it).
    void CheckConfigGeneration(uint32_t counter);
    // The reload asked for is the viewer's own (a retry): no notice of a
    // change is shown for it. A counter moved on since a cut reload is a
    // change made elsewhere: it has its notice.
    bool IsReloadOwed() const { return m_treeFetch.IsOwed() && !m_treeFetch.MovedOnSinceCut(); }
    // A reply came with COMM_RECONNECTED: the client logged on again by
    // itself. Each reconnect is noted once, however many replies carry it.
    void NoteReconnected();
    // The status counter likewise asks for the status list.
    void CheckStatusGeneration(uint32_t counter);
    // The whole failure list is asked for when the flag is set, and when a
    // fetch of it was cut and its pause is over.
    void SetNewFailures(uint32_t flag);
    uint32_t GetChangeBits() const { return m_changeBits; }
    void ClearChangeBits() { m_changeBits = 0; }
    // Whether the status list or the failure list may be asked for now: not
    // while the pause after a cut fetch of it runs.
    bool MayFetchStatus() const { return m_statusFetch.MayStart(); }
    bool MayFetchFailures() const { return m_failureFetch.MayStart(); }
    // The pauses between retries of all three fetches (tests shorten them).
    void SetRetryPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);

    // ---- Nodes the windows act on, by id ----
    CTreeNode* GetRootNode() const { return m_root.get(); }
    // The group, UPS entry or PC with that id below the root, or null. The
    // pointer is good until the tree changes.
    CTreeNode* FindNodeById(uint32_t id) const;
    void SetSelectedNode(uint32_t id) { m_selectedId = id; }
    uint32_t GetSelectedNodeId() const { return m_selectedId; }
    void SetCurrentGroup(uint32_t id) { m_currentGroupId = id; }
    uint32_t GetCurrentGroupId() const { return m_currentGroupId; }
    void SetTargetNode(uint32_t id) { m_targetId = id; }
    uint32_t GetTargetNodeId() const { return m_targetId; }
    CTreeNode* GetSelectedNode() const { return FindNodeById(m_selectedId); }
    CTreeNode* GetCurrentGroup() const { return FindNodeById(m_currentGroupId); }
    CTreeNode* GetTargetNode() const { return FindNodeById(m_targetId); }
    // What a command keeps of the node with that id across its dialogs;
    // empty when the tree doesn't hold one.
    CNodeSnapshot TakeSnapshot(uint32_t id) const;
    // The node the snapshot was taken of, when the tree still holds it as
    // the same entry. Otherwise null, and the operator is told: a box naming
    // the node, and a line in the message log (nothing for an empty
    // snapshot). The pointer is good until the event loop runs again.
    CTreeNode* FindSameNode(const CNodeSnapshot& snapshot);

    // ---- Accessors ----
    int GetPort() const { return m_port; }
    const std::string& GetHost() const { return m_host; }
    const std::string& GetHostName() const { return m_hostName; }
    uint32_t GetUserNumber() const { return m_userNumber; }
    const std::string& GetUserName() const { return m_userName; }
    bool IsLoggedIn() const { return m_loggedIn; }
    int GetCommTimeout() const { return m_commTimeout; }
    int GetPollingPeriod() const { return m_pollingPeriod; }
    int GetKeepAlivePeriod() const { return m_keepAlivePeriod; }
    const std::string& GetCollectorVersion() const { return m_version; }
    const std::string& GetOsName() const { return m_osName; }
    const std::string& GetDescription() const { return m_description; }
    int GetCollectorVersionMajor() const { return m_versionMajor; }
    int GetCollectorVersionMinor() const { return m_versionMinor; }
    uint32_t GetConfigCounter() const { return m_configCounter; }
    uint32_t GetStatusCounter() const { return m_statusCounter; }
    CVitalDataCache& GetVitalDataCache() { return m_vitalCache; }
    CMessageLog& GetMessageLog() { return m_messageLog; }
    CFailureMap& GetFailureMap() { return m_failureMap; }
    CLayoutSettings& GetLayoutSettings() { return *m_layout; }
    CSockComm* GetClient() { return m_client.get(); }

    // ---- Login, logout, server information ----
    bool Login(const std::string& host, const std::string& user, const std::string& password);
    // Sends the layout (column.ini) back, then logs off (LogOff).
    bool Logout();
    bool GetServerInfo();
    // What the main window's connect runs: log in, fetch Velmodef.ini and
    // the user's column.ini, load the configuration. True exactly when the
    // configuration loaded; when it didn't, the document logs off again.
    // With showMessages a failed login shows its message box.
    bool ConnectAndLoad(const std::string& host, const std::string& user, const std::string& password,
                        bool showMessages);

    // ---- Configuration and properties ----
    // The whole tree (GetTree of the root); true when it was taken. A
    // failure is written to the message log, and shown in a box once per
    // configuration counter; when and whether the tree is asked for again
    // depends on how it failed (CFetchRetry).
    bool LoadConfiguration();
    // How a tree download ended: Taken when it arrived whole and (form 1)
    // ParseTree took it; Cut when no reply came; Unreadable when it arrived
    // damaged, stalled or never ended, or the collector refused it. Anything
    // but Taken leaves the tree as it was.
    FetchEnd GetTree(int form, uint32_t nodeId);
    // Replaces the subtree below the group nodeId with the blob's nodes (the
    // configuration counter takes its first word). A blob that can't be read
    // whole (a count or length past its end, a node id repeated or not of
    // its node's kind) changes nothing and gives false. Groups whose parent
    // isn't in the tree are left out with their UPS entries and PCs.
    bool ParseTree(uint32_t nodeId, const uint8_t* blob, size_t size);
    // The node's properties; texts cut to the given buffer sizes.
    bool GetProperties(const CNodeSnapshot& node, NodeProperties& out, size_t commentSize = 256,
                       size_t addressSize = 20);
    bool SetProperties(const CNodeSnapshot& node, const std::string& name, const std::string& comment,
                       uint32_t masterUps, uint32_t lastShutdownUps, const std::string& address);
    bool LockEdit(uint32_t& token);
    bool UnlockEdit(uint32_t token);

    // ---- Named files ----
    // The workers of the progress window: the result is posted with
    // PROGRESS_DONE or PROGRESS_CANCELLED and returned.
    int GetNamedFile(IProgressSink& progress, std::string& path, uint32_t fileId, const std::string& name);
    int PutNamedFile(IProgressSink& progress, const std::string& localPath, uint32_t fileId, const std::string& name);
    // The launchers: the poll timer is stopped for the operation and set again after it.
    bool RunGetColumnFile(std::string& path);
    bool RunDownloadFile(std::string& path, const std::string& name);
    bool RunUploadFile(const std::string& localPath, uint32_t operation, const std::string& name);
    bool LoadColumnSettings();
    bool GetDefFilePath(std::string& out) const;

    // ---- Result texts (CResultTexts) and definition-file lookups ----
    static uint32_t GetErrorStringId(int32_t code) { return CResultTexts::GetErrorStringId(code); }
    static std::string GetErrorText(int32_t code, uint32_t* stringId = nullptr) {
        return CResultTexts::GetErrorText(code, stringId);
    }
    static bool GetCommText(int code, std::string& text, uint32_t* stringId = nullptr, int* level = nullptr) {
        return CResultTexts::GetCommText(code, text, stringId, level);
    }
    void ShowError(int32_t code, uint32_t upsId, std::string_view secondText, bool box) {
        m_resultTexts.ShowError(code, upsId, secondText, box);
    }
    void ReportCommError(int code) { m_resultTexts.ReportCommError(code); }
    bool ShowCommError(int code) { return m_resultTexts.ShowCommError(code); }
    bool GetAgentMessage(int kind, int code, std::string& text, int& level) const {
        return m_resultTexts.GetAgentMessage(kind, code, text, level);
    }
    const CDefinitionFile& GetDefinitionFile() const { return m_definitionFile; }

    // ---- Node editing (VelmoDocEdit.cpp), each under the edit lock ----
    // Each edit acts on the nodes its snapshots name, and on nothing when
    // one of them is no longer the same entry (see FindSameNode). The reply
    // is taken whole before the lock is given back: the collector's
    // configuration counter and the change of the tree; what it reports
    // (refusals) is shown after.
    // Under the group / the UPS entry: 0, or the refusal's code.
    int32_t AddGroup(const CNodeSnapshot& parent, const std::string& name, const std::string& comment);
    int32_t AddPc(const CNodeSnapshot& ups, int32_t kind, const std::string& name, const std::string& comment,
                  const std::string& address);
    // Deletes the node (not the root); true when it left the tree. The
    // target becomes its parent.
    bool DeleteNode(const CNodeSnapshot& node);
    // A UPS onto another group, a PC onto another UPS.
    bool MoveNode(const CNodeSnapshot& node, const CNodeSnapshot& newParent);

    // ---- Users (VelmoDocUsers.cpp) ----
    bool GetUserList(size_t& count);
    bool GetOwnUser(std::string& name, std::string& password, std::vector<std::string>& groupNames,
                    std::vector<uint32_t>& rights, std::vector<uint32_t>& groupIds);
    // GetOwnUser, and the table then holds exactly the logged-in user.
    bool GetLoginUser(std::string& name, std::string& password, std::vector<std::string>& groupNames,
                      std::vector<uint32_t>& rights, std::vector<uint32_t>& groupIds);
    // True when the user was made with all its groups. created (when given)
    // is set whenever the collector made the user, also when it refused some
    // of the groups (the result is then false and the number unknown).
    bool AddUser(const std::string& name, const std::string& password, const std::map<uint32_t, uint32_t>& rights,
                 int32_t& number, bool* created = nullptr);
    bool DeleteUser(uint32_t number);
    // parts: MODIFY_USER_* mask; a null value leaves its part out (not accepted).
    bool ModifyUser(uint32_t parts, uint32_t number, const std::string* name, const std::string* password,
                    const std::map<uint32_t, uint32_t>* rights, ModifyAccepted& accepted);
    size_t GetUserCount() const { return m_userTable.count; }
    const std::string& GetUserName(size_t slot) const { return m_userTable.entries[slot].name; }
    uint32_t GetUserId(size_t slot) const { return m_userTable.entries[slot].number; }
    const std::string& GetUserPassword(size_t slot) const { return m_userTable.entries[slot].password; }
    std::map<uint32_t, std::string>& GetUserGroups(size_t slot) { return m_userTable.entries[slot].groups; }
    std::map<uint32_t, uint32_t>& GetUserRights(size_t slot) { return m_userTable.entries[slot].rights; }
    void SetUserName(size_t slot, const std::string& name) { m_userTable.entries[slot].name = name; }
    void SetUserPassword(size_t slot, const std::string& password) { m_userTable.entries[slot].password = password; }
    bool FindUser(const std::string& name, int& slot) const;

    // ---- Status, failures, acknowledgement, live data (VelmoDocStatus.cpp) ----
    // The status list; entries of UPS entries the tree doesn't hold are left
    // out. anyUnacknowledged: a UPS of the list lacks MON_ACKNOWLEDGED. How
    // it ended decides when it is asked again (CFetchRetry).
    bool GetStatusList(bool& anyUnacknowledged);
    // The whole failure list (replacing the map) or its changes (added); a
    // record may name a UPS entry the tree doesn't hold (yet). A download
    // that gave up (no data for the reply-wait time) is told in the message
    // log. A cut one is asked again as the whole list: the changes it
    // carried are gone.
    bool GetFailureList(bool whole);
    void ClearStatus();
    // CMD_ACKNOWLEDGE or CMD_UNACKNOWLEDGE for the target UPS; true when the
    // collector took it (an acknowledgement already in place counts).
    bool SetAcknowledge(uint32_t command, bool enabled);
    // Queues the live-data request for the cache's groups: 0, or -1.
    int RequestVitalData(const std::vector<uint32_t>& groups, uint32_t upsCount) override;
    // Its frame: per group the item codes of the layout's shown columns.
    std::vector<uint8_t> BuildVitalDataRequest(const std::vector<uint32_t>& groups) const;
    int SendKeepAlive();
    // What the main window does with a posted live-data reply: pours it into
    // the cache, notes the change counters (change bits), broadcasts
    // WM_UPDATE_VALUES and pushes the keep-alive back. False when the reply
    // failed its check (then only the keep-alive is pushed back).
    bool ApplyVitalDataReply(const std::vector<uint8_t>& reply);
    // A posted keep-alive reply: notes the configuration counter.
    bool ApplyKeepAliveReply(const std::vector<uint8_t>& reply);
    const std::vector<StatusListEntry>& GetStatusEntries() const { return m_statusList; }
    // column.ini with the main window's place and panes (WM_SAVE_LAYOUT).
    bool SaveColumnSettings();
    // ---- Power batches, schedules, agent search and registration
    // (VelmoDocPower.cpp, VelmoDocSchedule.cpp, VelmoDocSearch.cpp) ----
    // The launchers run on the window's thread; the work functions are the
    // progress window's workers: each posts PROGRESS_DONE or
    // PROGRESS_CANCELLED with its result and returns it. The launchers take
    // the node as a snapshot and run nothing when it is no longer the same
    // entry; the workers take node ids.
    void RunShutdown(const CNodeSnapshot& node, const ShutdownParams& params);
    void RunPowerOn(const CNodeSnapshot& node);
    int DoShutdown(IProgressSink& progress, uint32_t nodeId, const ShutdownParams& params);
    int DoPowerOn(IProgressSink& progress, uint32_t nodeId);
    // Reads the source UPS's schedule file, lets the schedule editor change
    // it and sends a changed file to the target node's agents. The target is
    // looked up again before the file is sent.
    void EditSchedule(const CNodeSnapshot& source, const CNodeSnapshot& target);
    int ReadScheduleFile(IProgressSink& progress, uint32_t sourceId, std::string& path);
    int SendScheduleFile(IProgressSink& progress, const std::string& path, uint32_t targetId);
    // The schedule editor library (profile [SCHEDULE] library).
    const std::string& GetScheduleEditor() const { return m_scheduleEditor; }
    // One agent search, on the search window's worker thread. A poll that
    // fails (the connection, its reply, or the collector's result) ends it
    // unfinished: the window is told so (PostSearchCutShort) and so is the
    // message log.
    void SearchAgents(IAgentSearchWindow& window);
    // One entry of a scan reply (entry up to end): the position after it, or
    // null when it is malformed or runs past end (the record is then empty).
    static const uint8_t* ParseSearchEntry(const uint8_t* entry, const uint8_t* end, AgentSearchResult& record);
    bool IsSearchRunning() const { return m_searchRunning; }
    // A copy of every result of the last search so far.
    std::vector<AgentSearchResult> GetSearchResults() const;
    // The networks the collector scans: at most wanted texts; maximum is
    // what the collector can store.
    bool GetSearchTargets(std::vector<std::string>& texts, size_t wanted, uint32_t& maximum);
    bool SetSearchTargets(const std::vector<std::string>& texts);
    int RunWaitSearch();
    int WaitSearchEnd(IProgressSink& progress);
    // Registers the entries under the group; refused gets the entries a
    // user may enter again, codes their refusals. False (nothing registered)
    // when the group is no longer the same entry; the group is looked up
    // again before each entry, and the entries left stop when it is gone.
    bool RunRegisterUps(const CNodeSnapshot& group, const std::vector<UpsAgentEntry>& entries,
                        std::vector<UpsAgentEntry>& refused, std::vector<int32_t>& codes);
    int RegisterUpsList(IProgressSink& progress, const CNodeSnapshot& group, const std::vector<UpsAgentEntry>& entries,
                        std::vector<UpsAgentEntry>& refused, std::vector<int32_t>& codes);
    bool AddUps(IProgressSink& progress, uint32_t groupId, const UpsAgentEntry& entry, uint32_t port,
                int32_t& code);
    // On the window's thread, while the edit lock is held: the new UPS entry
    // joins the group it was sent for, and the configuration counter takes
    // the reply's. A reload that came first (under the progress window) may
    // have brought the entry already: when the group holds it as the same
    // entry (id, name and address), it has joined, and the counter stays the
    // one that reload took.
    enum class Joining {
        Joined,
        Damaged,  // the reply's ids would break the tree (refused, to be reported)
        NotMade,  // the node couldn't be made (written to the message log)
    };
    Joining InsertRegisteredUps(const RegisteredUpsRecord& record, uint32_t sentGroupId, uint32_t counter);
    const RegisteredUpsRecord& GetLastRegisteredUps() const { return m_lastRegistered; }

private:
    int RunPowerBatch(uint32_t command, uint32_t nodeId, IProgressSink& progress, const PowerBatchTexts& texts,
                      const ShutdownParams* params);
    std::string m_scheduleEditor;
    std::atomic<bool> m_searchRunning{false};
    mutable std::mutex m_searchMutex;
    std::vector<AgentSearchResult> m_searchResults;
    RegisteredUpsRecord m_lastRegistered;

private:
    CVelmoDoc(const CViewerProfile& profile, IRequestExchange* exchange);
    // Logs off and closes the connection: the document is logged out in
    // every case; true when the collector confirmed (or the connection was
    // gone already).
    bool LogOff();
    // The pause between two polls of a busy or running operation.
    void Pause(std::chrono::milliseconds period) const;
    int RunLongOperation(uint32_t operation, bool cancelButton, uint32_t pollAfterMs,
                         const std::function<void(IProgressSink&)>& work);
    // A reply that failed CheckReply: its negative Result, else E_FAIL.
    static int32_t FailureCode(const std::vector<uint8_t>& reply);
    // What Exchange found.
    struct Exchanged {
        int sent = 0;           // 0 when a reply arrived, else the transport code (already reported)
        bool cut = false;       // it failed before any byte of a reply
        bool accepted = false;  // the reply passed CheckReply
    };
    // One command on the synchronous slot: the header of request (its first
    // 16 bytes) is filled for the whole request, the request goes out with
    // Request and the reply is checked against the command's reply and the
    // transaction. Nothing is shown besides Request's report of a transport
    // failure: each command reports a refusal in its own way.
    Exchanged Exchange(uint32_t command, std::vector<uint8_t> request, std::vector<uint8_t>& reply);
    // What DownloadBlocks found.
    struct BlockDownload {
        bool complete = false;  // the end came after every announced byte
        bool gaveUp = false;    // no chunk for the reply-wait time, or a phase of no download
        bool cut = false;       // a transport failure before any byte of a reply ended it
        int32_t result = 0;     // the Result of the last reply
    };
    // A block download of the collector's (the tree, the failure list):
    // request is its open frame with the header filled; the chunks that
    // arrive are joined in data. Transport failures are reported (Request).
    // The download gives up when no chunk came for the reply-wait time, and
    // at once on a phase other than busy, data or end; the collector is then
    // told that the viewer cancelled.
    BlockDownload DownloadBlocks(std::vector<uint8_t>& request, uint32_t transaction, std::vector<uint8_t>& data);
    // "ファイルの獲得に失敗しました。" in the message log, and in a box when box is set.
    void ReportFailedDownload(bool box);
    // The parent under which a node the collector has just made joins the
    // tree, or null when the reply's ids would break the tree: the parent it
    // names must be the one sent, be in the tree and take such a node (a
    // group a group or a UPS entry, a UPS entry a PC), and the new id must
    // be of its kind (NODE_KIND_*) and not in the tree yet.
    CTreeNode* JoiningParent(uint32_t id, uint32_t kind, uint32_t sentParentId, uint32_t repliedParentId) const;
    // An edit reply that would break the tree changes nothing, and the tree
    // is owed a reload at once: a poll handled under a box shown meanwhile
    // (the unlock's, the report's) reloads it quietly, once. Once the edit
    // lock is given back, ReportRefusedEditReply tells of it as of a damaged
    // tree.
    void RefuseEditReply();
    void ReportRefusedEditReply();
    // An edit of the viewer's own took the collector's new configuration
    // counter from its reply (see CheckConfigGeneration).
    void TakeEditCounter(uint32_t counter);
    // The downloads behind GetStatusList and GetFailureList, which note how
    // they ended for the next retry.
    FetchEnd FetchStatusList(bool& anyUnacknowledged);
    FetchEnd FetchFailureList(bool whole);
    std::array<CFetchRetry*, 3> AllFetches() { return {&m_treeFetch, &m_statusFetch, &m_failureFetch}; }
    // The accepted reply of a deletion of targetId (kind on the wire) from
    // parentId, taken while the edit lock is held: the counter and the
    // tree, status and failure lists; report gets what is to be shown once
    // the lock is given back. True when the node left the tree.
    bool TakeDeleteReply(const std::vector<uint8_t>& reply, uint32_t kind, uint32_t targetId, uint32_t parentId,
                         const std::vector<uint32_t>& upsIds, std::function<void()>& report);
    // After a tree was taken: the status list and the failure list keep
    // only entries of UPS entries the tree holds (the others are gone from
    // the collector, or this user may no longer see them).
    void KeepListsToTree();
    // The UPS node of that id in the tree, or null.
    CTreeNode* FindUps(uint32_t upsId) const;
    std::vector<uint8_t> NamedFileRequest(uint32_t command, uint32_t fileId, const std::string& name,
                                          uint32_t& transaction);

    // Collector description (system information).
    std::string m_version;       // at most 31 bytes
    std::string m_osName;        // at most 63 bytes
    std::string m_description;   // at most 1023 bytes
    // The connection.
    std::string m_host;          // address text
    std::string m_hostName;
    int m_port = 0xC000;
    // The login.
    std::string m_userName;      // at most 63 bytes
    std::string m_password;      // at most 11 bytes
    uint32_t m_userNumber = 0;
    int m_versionMinor = 0;
    int m_versionMajor = 0;
    std::mutex m_transactionMutex;
    uint32_t m_transaction = 1;
    bool m_loggedIn = false;
    // The tree and what the windows act on.
    CVitalDataCache m_vitalCache;  // outlives the nodes attached to it
    std::unique_ptr<CGroupNode> m_root;
    std::atomic<uint32_t> m_changeBits{0};
    uint32_t m_configCounter = 0;
    std::optional<uint32_t> m_replacedCounter;  // the counter the last own edit replaced
    CFetchRetry m_treeFetch;
    CFetchRetry m_statusFetch;
    CFetchRetry m_failureFetch;
    uint32_t m_notedReconnects = 0;  // the client's Reconnects() last noted
    uint32_t m_statusCounter = 0;
    bool m_pingOn = false;
    std::string m_pingNT;
    std::string m_ping95;
    int m_commTimeout = 20;
    int m_pollingPeriod = 5000;
    int m_keepAlivePeriod = 200000;
    uint32_t m_selectedId = 0;
    uint32_t m_currentGroupId = 0;
    uint32_t m_targetId = 0;
    CMessageLog m_messageLog;
    CFailureMap m_failureMap;
    std::string m_definitionPath;  // the local copy of Velmodef.ini
    std::string m_messagesDefPath;
    CDefinitionFile m_definitionFile;
    CResultTexts m_resultTexts;
    std::unique_ptr<CLayoutSettings> m_layout;
    std::vector<StatusListEntry> m_statusList;
    CUserTable m_userTable;
    std::unique_ptr<CSockComm> m_client;
    IRequestExchange* m_exchange = nullptr;
    std::atomic<bool> m_skipPauses{false};

    mutable std::mutex m_frameMutex;
    DocumentFrame m_frame;
    std::vector<IChangeHintTarget*> m_views;
};
