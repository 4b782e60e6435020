// The document's life, its request plumbing, change hints and messages.
#include "viewer/document/VelmoDoc.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/Frame.h"
#include "platform/Cp932.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/DownloadWatch.h"
#include "viewer/document/ReplyBody.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/ViewerTempFiles.h"

namespace {

constexpr uint32_t IDS_DISCONNECTED = 62591;  // "データ収集との通信が切断されています。"
constexpr uint32_t IDS_THREAD_FAILED = 62550;  // "スレッドの初期化に失敗しました"
constexpr uint32_t IDS_NO_ADDRESS = 62568;     // "IPｱﾄﾞﾚｽが設定されていません。"
constexpr uint32_t IDS_GET_FILE_FAILED = 62511;  // "ファイルの獲得に失敗しました。"
constexpr uint32_t IDS_NO_GROUP = 61567;         // "指定されたグループは存在しません。"
constexpr uint32_t IDS_NO_UPS = 62520;           // "操作対象のUPSエージェントが存在しません。"
constexpr uint32_t IDS_NO_DEVICE = 63003;        // "指定された機器は存在しません。"
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
constexpr size_t kPingAddressBytes = 256;
// Block downloads: a collector data frame carries its ItemRecord at 52 and
// the chunk from 68.
constexpr size_t kDataItemFlag = 60;
constexpr size_t kDataItemLength = 64;
constexpr size_t kDataChunk = proto::DATA_FRAME_CHUNK_OFFSET;
constexpr auto kBusyPause = std::chrono::milliseconds(200);

// The group, UPS entry or PC of that id in node's subtree (depth first).
CTreeNode* FindAnyNode(CTreeNode* node, uint32_t id) {
    // Id 0 stands for no node: the selected, current and target ids start at 0, so an unset one
    // finds nothing instead of being compared with the tree.
    if (!node || id == 0) return nullptr;
    if (node->GetId() == id) return node;
    for (size_t i = 0; i < node->GetChildCount(); ++i)
        if (CTreeNode* found = FindAnyNode(node->GetChild(i), id)) return found;
    return nullptr;
}

}  // namespace

CVelmoDoc::CVelmoDoc() : CVelmoDoc(CViewerProfile()) {}

CVelmoDoc::CVelmoDoc(const CViewerProfile& profile) : CVelmoDoc(profile, nullptr) {}

CVelmoDoc::CVelmoDoc(const CViewerProfile& profile, IRequestExchange& exchange) : CVelmoDoc(profile, &exchange) {}

CVelmoDoc::CVelmoDoc(const CViewerProfile& profile, IRequestExchange* exchange)
    : m_root(std::make_unique<CGroupNode>(ROOT_GROUP_ID, 0, 0)),
      m_resultTexts(std::string(), this, this) {
    // The cache and the root are tied together before any request can run. The nodes hold the
    // cache's address, which is why the cache is declared ahead of m_root and outlives it.
    m_root->SetVitalDataCache(&m_vitalCache);
    m_vitalCache.SetRoot(m_root.get());
    m_vitalCache.SetRequester(this);

    // The local copy of Velmodef.ini (empty until the first login fetches it)
    // and messages.def, installed in the viewer folder.
    MakeViewerTempFile(m_definitionPath, "Velmodef.ini", false);
    std::string columnPath;
    MakeViewerTempFile(columnPath, "column.ini", false);
    m_layout = std::make_unique<CLayoutSettings>(columnPath);
    m_definitionFile.SetPath(m_definitionPath);
    const std::string folder = GetViewerFolder();
    if (!folder.empty()) m_messagesDefPath = folder + "messages.def";
    // The result texts were built with an empty path, since the viewer folder is looked up only
    // here. Without a folder the path stays empty.
    m_resultTexts.SetMessagesDefPath(m_messagesDefPath);

    m_pingOn = profile.GetPingCommands(m_pingNT, m_ping95);
    m_commTimeout = profile.GetCommTimeout();
    m_port = profile.GetCollectorPort();
    m_pollingPeriod = profile.GetPollingPeriod();
    m_scheduleEditor = profile.GetScheduleEditor();
    m_keepAlivePeriod = profile.GetKeepAlivePeriod();

    // A document fed by an exchange has no client of its own.
    m_exchange = exchange;
    // Everything above runs for both kinds of document, so one fed by an exchange has the same
    // settings, temporary files and tree. Only the client and its thread are left out.
    if (m_exchange) return;
    m_client = std::make_unique<CSockComm>();
    m_client->Init(profile);
    if (!m_client->Start()) {
        // Without its thread the client could answer nothing. A null m_client is the state the
        // request functions test for: SyncRequest then gives COMM_NOT_CONNECTED, while
        // AsyncRequest and Connect give -1.
        m_client.reset();
        ShowMessageBox(LoadStringCp932(IDS_THREAD_FAILED), MSGBOX_OK | MSGBOX_ICON_ERROR);
    }
}

CVelmoDoc::~CVelmoDoc() {
    // The client goes first: its thread holds no node, but posts replies.
    if (m_client) m_client->Quit();
    m_client.reset();
    m_root.reset();
    if (!m_definitionPath.empty()) ::unlink(m_definitionPath.c_str());
}

// ---- the windows ----

void CVelmoDoc::SetFrame(const DocumentFrame& frame) {
    // m_frameMutex guards the frame and the view list together. Requests made on the progress
    // window's worker read the frame as well, so even a change from the window's thread needs the
    // lock.
    std::lock_guard<std::mutex> lock(m_frameMutex);
    m_frame = frame;
}

void CVelmoDoc::AddView(IChangeHintTarget* view) {
    std::lock_guard<std::mutex> lock(m_frameMutex);
    // A view is entered once however often it is added. A second entry would get each hint twice,
    // and null would be called in NotifyViews.
    if (view && std::find(m_views.begin(), m_views.end(), view) == m_views.end()) m_views.push_back(view);
}

void CVelmoDoc::RemoveView(IChangeHintTarget* view) {
    std::lock_guard<std::mutex> lock(m_frameMutex);
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

// ---- request plumbing ----

uint32_t CVelmoDoc::NextTransaction() {
    std::lock_guard<std::mutex> lock(m_transactionMutex);
    // 0xFFFFFFFF is followed by 1, so 0 is never handed out. The member starts at 1, which makes 2
    // the first transaction of a new document.
    m_transaction = m_transaction == 0xFFFFFFFFu ? 1 : m_transaction + 1;
    return m_transaction;
}

uint32_t CVelmoDoc::BuildHeader(uint8_t* header, uint32_t command, uint32_t frameSize) {
    const uint32_t transaction = NextTransaction();
    proto::PutWord(header + proto::OFF_COMMAND, command);
    proto::PutWord(header + proto::OFF_FRAME_SIZE, frameSize);
    proto::PutWord(header + proto::OFF_TRANSACTION, transaction);
    // One header word serves both directions: the viewer puts its user number here, and in the
    // reply CheckReply and FailureCode read the result from the same place.
    proto::PutWord(header + proto::OFF_USER_OR_RESULT, m_userNumber);
    return transaction;
}

int CVelmoDoc::SyncRequest(std::vector<uint8_t> request, std::vector<uint8_t>& reply, uint32_t replyWaits,
                           bool* replyBegan) {
    // Both outputs are reset before anything can return, so a caller that passes the same reply
    // again never takes the previous answer for a new one.
    reply.clear();
    if (replyBegan) *replyBegan = false;
    if (m_exchange) {
        const int result = m_exchange->Exchange(request, reply, replyWaits);
        // A failed exchange may have left part of a frame behind. Callers such as DownloadBlocks
        // still look at the reply after a failure, so it is emptied.
        if (result != 0) reply.clear();
        RestartKeepAlive();
        return result;
    }
    if (!m_client) return COMM_NOT_CONNECTED;
    CommRequest exchange;
    exchange.request = std::move(request);
    exchange.replyWaits = replyWaits;
    const int result = m_client->SetRequest(exchange);
    reply = std::move(exchange.reply);
    if (replyBegan) *replyBegan = exchange.replyBegan;
    // The timer starts over after a failed request too. Only a document with neither an exchange
    // nor a client returns before this.
    RestartKeepAlive();
    return result;
}

int CVelmoDoc::Request(std::vector<uint8_t> request, std::vector<uint8_t>& reply, uint32_t replyWaits,
                       bool* replyBegan) {
    const int result = SyncRequest(std::move(request), reply, replyWaits, replyBegan);
    if (result != 0) ReportCommError(result);
    return result;
}

int CVelmoDoc::AsyncRequest(std::vector<uint8_t> request, uint32_t replyWaits) {
    if (!m_client) return -1;
    CommRequest queued;
    queued.request = std::move(request);
    queued.replyWaits = replyWaits;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        // The sink is copied out under the lock and travels with the request. An answer therefore
        // goes to the sink that was set when the request was queued, even if SetFrame changes the
        // frame meanwhile.
        queued.notify = m_frame.replies;
    }
    return m_client->Queue(std::move(queued)) ? 0 : -1;
}

bool CVelmoDoc::CheckReply(const std::vector<uint8_t>& reply, uint32_t expectedCommand, uint32_t transaction) const {
    // The size comes first because the words compared below lie inside the header. A frame size
    // smaller than what arrived passes: with 200 bytes received, 180 is accepted and 220 is not.
    if (reply.size() < proto::FRAME_HEADER_SIZE) return false;
    const uint8_t* p = reply.data();
    return proto::GetWord(p + proto::OFF_TRANSACTION) == transaction &&
           proto::GetWord(p + proto::OFF_COMMAND) == expectedCommand &&
           proto::GetWord(p + proto::OFF_FRAME_SIZE) <= reply.size() &&
           static_cast<int32_t>(proto::GetWord(p + proto::OFF_USER_OR_RESULT)) >= 0;
}

CVelmoDoc::Exchanged CVelmoDoc::Exchange(uint32_t command, std::vector<uint8_t> request,
                                         std::vector<uint8_t>& reply) {
    // The size is taken and the header written before the request is moved away. The caller must
    // pass at least a whole header, with its own fields placed behind it.
    const uint32_t transaction = BuildHeader(request.data(), command, static_cast<uint32_t>(request.size()));
    Exchanged result;
    bool replyBegan = false;
    result.sent = Request(std::move(request), reply, static_cast<uint32_t>(m_commTimeout), &replyBegan);
    // A failure is a cut only when nothing of the reply came. Sent 0 with accepted false is the
    // third outcome: a reply arrived, but it was a refusal or didn't match, and nothing has been
    // reported yet.
    result.cut = result.sent != 0 && !replyBegan;
    result.accepted = result.sent == 0 && CheckReply(reply, command | proto::REPLY_FLAG, transaction);
    return result;
}

CVelmoDoc::BlockDownload CVelmoDoc::DownloadBlocks(std::vector<uint8_t>& request, uint32_t transaction,
                                                   std::vector<uint8_t>& data) {
    data.clear();
    BlockDownload got;
    const uint32_t waits = static_cast<uint32_t>(m_commTimeout);
    // The expected command is derived from the open frame, so the same loop serves any block
    // command whose header the caller has filled.
    const uint32_t replyCommand = proto::GetWord(request.data() + proto::OFF_COMMAND) | proto::REPLY_FLAG;
    std::vector<uint8_t> reply;
    // A transport failure ends the download: a cut when no byte of its reply came.
    auto exchange = [&] {
        bool replyBegan = false;
        // The request is passed by copy, not moved. The one frame is sent again for every block,
        // with only its progress word changed, so all exchanges of a download carry the same
        // transaction.
        const int sent = Request(request, reply, waits, &replyBegan);
        got.cut = sent != 0 && !replyBegan;
        return sent;
    };
    // The first exchange opens the download. Unlike CheckReply, this takes any result other than 0
    // as a failure, a positive one included.
    bool failed = exchange() != 0 || ReplyResult(reply) != 0;
    const bool started =
        !failed && reply.size() >= proto::BLOCK_HEADER_SIZE && ReplyWord(reply, proto::OFF_DETAIL) == 0;
    // The data grows with the chunks, never past the size announced at the start.
    const uint64_t announced = ReplyWord(reply, proto::OFF_TOTAL);
    uint32_t done = 0, total = 0;
    if (started) {
        // From here on the open frame is the request for the next block. The word stays at
        // BLOCK_NEXT until a cancel replaces it.
        proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_NEXT);
        CDownloadWatch watch(m_commTimeout);
        for (;;) {
            if (exchange() != 0 || ReplyResult(reply) != 0) {
                failed = true;
                break;
            }
            const uint32_t phase = ReplyWord(reply, proto::OFF_PHASE);
            // The end frame's own progress words aren't read: done and total remain those of the
            // last data frame taken, and the completeness test below compares them.
            if (phase == proto::BLOCK_END) break;
            if (phase == proto::BLOCK_DATA) {
                // The chunk must lie inside the reply.
                if (reply.size() < kDataChunk) {
                    failed = true;
                    break;
                }
                // A data frame whose flag isn't 0 adds no bytes and doesn't restart the watch, so
                // a run of such frames still ends when the watch expires.
                if (ReplyWord(reply, kDataItemFlag) == 0) {
                    done = ReplyWord(reply, proto::OFF_PROGRESS);
                    total = ReplyWord(reply, proto::OFF_TOTAL);
                    const uint32_t length = ReplyWord(reply, kDataItemLength);
                    // The subtraction can't wrap, as a reply shorter than kDataChunk has left the
                    // loop already. With the chunk at 68, a reply of 100 bytes may carry at most
                    // 32. With 1000 bytes announced and 900 held, a chunk of 101 is refused before
                    // it is stored.
                    if (length > reply.size() - kDataChunk || data.size() + length > announced) {
                        failed = true;
                        break;
                    }
                    data.insert(data.end(), reply.begin() + kDataChunk, reply.begin() + kDataChunk + length);
                    watch.Progressed();
                }
            } else if (phase != proto::BLOCK_BUSY) {
                // An unknown phase counts as giving up, not just as a failure, so the collector is
                // sent the cancel below. A chunk that doesn't fit only fails the download.
                failed = got.gaveUp = true;
                break;
            }
            if (watch.Expired()) {
                failed = got.gaveUp = true;
                break;
            }
            // Only a busy collector is given time before the next request. After a data frame the
            // next block is asked for at once.
            if (phase == proto::BLOCK_BUSY) Pause(kBusyPause);
        }
    }
    // This looks at the last reply received, which is the end frame when the loop ran to its end.
    // The frames before it are judged by result, phase and length only.
    const bool ours = reply.size() >= proto::FRAME_HEADER_SIZE &&
                      ReplyWord(reply, proto::OFF_COMMAND) == replyCommand &&
                      ReplyWord(reply, proto::OFF_TRANSACTION) == transaction;
    got.result = ReplyResult(reply);
    // The sizes must agree in every way: announced 1000 needs done and total at 1000 and 1000
    // bytes joined. An announced size of 0 is complete with empty data when the end follows at
    // once.
    got.complete = !failed && started && ours && done == total && total == announced && data.size() == announced;
    if (got.gaveUp) {
        // The collector's side of the download ends too.
        proto::PutWord(request.data() + proto::OFF_PROGRESS, proto::BLOCK_CANCEL);
        std::vector<uint8_t> ignored;
        // SyncRequest is used instead of Request so that a failing cancel isn't reported on top of
        // the download's own failure. Its reply goes to a separate buffer and is dropped, as
        // got.result has been taken already.
        SyncRequest(request, ignored, waits);
    }
    return got;
}

void CVelmoDoc::ReportFailedDownload(bool box) {
    AddMessageId(MSG_LEVEL_ERROR, IDS_GET_FILE_FAILED, 0, std::string());
    if (box) ShowMessageBox(LoadStringCp932(IDS_GET_FILE_FAILED), MSGBOX_OK | MSGBOX_ICON_WARNING);
}

CTreeNode* CVelmoDoc::JoiningParent(uint32_t id, uint32_t kind, uint32_t sentParentId,
                                    uint32_t repliedParentId) const {
    // These tests come before the parent is looked up. An id already in the tree is refused
    // because lookups by id stop at the first match, so a second node with it could never be
    // reached.
    if (repliedParentId != sentParentId || !IsNodeIdOfKind(id, kind) || FindNodeById(id) != nullptr) return nullptr;
    CTreeNode* parent = FindNodeById(sentParentId);
    // A PC joins only a UPS entry; the other kinds join only a group.
    if (!parent || !(kind == NODE_KIND_PC ? parent->IsUps() : parent->IsGroup())) return nullptr;
    return parent;
}

void CVelmoDoc::RefuseEditReply() { m_treeFetch.Owe(); }

void CVelmoDoc::ReportRefusedEditReply() { ReportFailedDownload(true); }

int32_t CVelmoDoc::FailureCode(const std::vector<uint8_t>& reply) {
    if (reply.size() < proto::FRAME_HEADER_SIZE) return kEFail;
    const int32_t result = static_cast<int32_t>(proto::GetWord(reply.data() + proto::OFF_USER_OR_RESULT));
    // The caller must get a negative code even when the result isn't one. A result of -5 is passed
    // on, while 0 or 3, from a reply refused for its command or transaction, becomes kEFail.
    return result < 0 ? result : kEFail;
}

int CVelmoDoc::Connect(const std::string& host, int port) {
    if (m_exchange) {
        m_host = m_hostName = host;
        return 0;
    }
    if (!m_client) return -1;
    m_client->SetHost(host, port);
    const int result = m_client->Connect();
    // The names are taken over only after a successful connect, so a failed attempt leaves those
    // of the connection before.
    if (result == 0) m_client->GetHostNames(m_hostName, m_host);
    return result;
}

int CVelmoDoc::Disconnect() {
    if (m_exchange) return 0;
    if (!m_client) return -1;
    return m_client->Disconnect();
}

void CVelmoDoc::Pause(std::chrono::milliseconds period) const {
    if (!m_skipPauses) std::this_thread::sleep_for(period);
}

void CVelmoDoc::RestartKeepAlive() {
    IFrameTimers* timers = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        timers = m_frame.timers;
    }
    if (!timers) return;
    // Killing and setting the timer again starts a full period from now: a keep-alive is due only
    // after that long without a request. Both calls are made after the lock is released, so the
    // timers' owner may call back into the document.
    timers->KillTimer(ID_TIMER_KEEPALIVE);
    timers->SetTimer(ID_TIMER_KEEPALIVE, static_cast<uint32_t>(m_keepAlivePeriod));
}

// ---- change hints and messages ----

long CVelmoDoc::NotifyViews(uint32_t message, uint32_t nodeId, long value) {
    // The hints are sent from copies, with the lock released. A view may thus add or remove views,
    // or make a request that reads the frame, from inside its own OnChangeHint without a deadlock.
    std::vector<IChangeHintTarget*> views;
    IChangeHintTarget* mainWindow = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        views = m_views;
        mainWindow = m_frame.mainWindow;
    }
    long answer = -1;
    // Each answer overwrites the one before, so the view added last decides the result. The main
    // window's answer below is dropped.
    for (IChangeHintTarget* view : views) answer = view->OnChangeHint(message, nodeId, value);
    if (mainWindow) mainWindow->OnChangeHint(message, nodeId, value);
    return answer;
}

bool CVelmoDoc::AddMessage(int level, const std::string& text, uint32_t upsId, const std::string& secondText) {
    // A broken connection is told once, not at every failed request.
    {
        // One lock covers the look at the newest entry and the adding, so two threads failing
        // together can't both find the log without the message. It is released before the views
        // are told, as they may read the log in turn.
        plat::ScopedLock lock(m_messageLog.GetLock());
        // The message is recognised by its text, because callers hand over finished text and not a
        // string id.
        if (text == LoadStringCp932(IDS_DISCONNECTED)) {
            MessageLogEntry newest;
            const size_t count = m_messageLog.GetCount();
            // Only the newest entry is compared. Once any other message has come in between, the
            // broken connection is logged again.
            if (count > 0 && m_messageLog.GetAt(count - 1, newest) && newest.level == level &&
                newest.upsId == upsId && newest.text == text)
                return false;
        }
        m_messageLog.Add(level, text, upsId, secondText);
    }
    NotifyViews(WM_MESSAGE_ADDED, 0, 0);
    return true;
}

bool CVelmoDoc::AddMessageId(int level, uint32_t stringId, uint32_t upsId, const std::string& secondText) {
    return AddMessage(level, LoadStringCp932(stringId), upsId, secondText);
}

int CVelmoDoc::ShowMessageBox(const std::string& text, uint32_t style) {
    IMessageBox* boxes = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        // The pointer is copied and the lock released before the box opens. A box runs the event
        // loop, and the handlers running under it need this mutex for hints, requests and boxes of
        // their own.
        boxes = m_frame.messageBoxes;
    }
    return boxes ? boxes->ShowMessageBox(text, style) : 0;
}

bool CVelmoDoc::GetNodeName(uint32_t nodeId, std::string& out, size_t bufferSize) const {
    out.clear();
    const CTreeNode* node = m_root->FindNode(nodeId);
    if (!node || nodeId == 0) return false;
    // A size of 0 is kept at 0, since 0 - 1 would wrap to the largest size_t and cut nothing. A
    // buffer of 32 takes at most 31 bytes of text.
    out = CutCp932(node->GetDisplayName(), bufferSize == 0 ? 0 : bufferSize - 1);
    return true;
}

bool CVelmoDoc::GetPingCommand(std::vector<std::string>& arguments) {
    arguments.clear();
    if (!m_pingOn) return false;
    const CTreeNode* target = GetTargetNode();
    if (!target) return false;
    std::string address;
    if (!target->GetAddress(address, kPingAddressBytes)) return false;
    if (address.empty()) {
        ShowMessageBox(LoadStringCp932(IDS_NO_ADDRESS), MSGBOX_OK | MSGBOX_ICON_WARNING);
        return false;
    }
    // The address becomes one argument; nothing in it may read as an option
    // or reach beyond it.
    const bool plain = address[0] != '-' && std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    });
    // The refusal is silent, unlike the missing address above, which has its box. A colon or a
    // blank is enough for it.
    if (!plain) return false;
    // This platform counts as the NT family: the NT template applies.
    static constexpr std::string_view kPlaceholder = "%IPADDRESS%";
    // The template is split first and the address put in afterwards, so an address can never add
    // an argument. "ping -c 4 %IPADDRESS%" with the address ups1 gives ping, -c, 4 and ups1.
    // Quotes have no meaning here: a quoted path with a blank is split too.
    size_t pos = 0;
    while (pos < m_pingNT.size()) {
        const size_t start = m_pingNT.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        size_t end = m_pingNT.find_first_of(" \t", start);
        if (end == std::string::npos) end = m_pingNT.size();
        std::string argument = m_pingNT.substr(start, end - start);
        // The search goes on behind the address just put in, so inserted text isn't searched again
        // and the loop ends. One argument may hold the placeholder several times.
        for (size_t at = argument.find(kPlaceholder); at != std::string::npos;
             at = argument.find(kPlaceholder, at + address.size()))
            argument.replace(at, kPlaceholder.size(), address);
        arguments.push_back(std::move(argument));
        pos = end;
    }
    return !arguments.empty();
}

// ---- change bits ----

void CVelmoDoc::TakeEditCounter(uint32_t counter) {
    // With the tree at 7 and an edit reply of 8, 7 is remembered as replaced. A reply that repeats
    // the current counter leaves the remembered one alone; otherwise it would name the current
    // counter as replaced.
    if (counter != m_configCounter) m_replacedCounter = m_configCounter;
    m_configCounter = counter;
}

void CVelmoDoc::CheckConfigGeneration(uint32_t counter) {
    // A reply answered before an edit of the viewer's own but handled after
    // it shows the counter the edit replaced: it tells of no change.
    if (counter == m_configCounter) m_replacedCounter.reset();
    // After an edit from 7 to 8, a late reply with 7 is read as 8 and asks for nothing. Once a
    // reply with 8 has come, the memory is cleared above, and a 7 after that counts as a change.
    if (m_replacedCounter && counter == *m_replacedCounter) counter = m_configCounter;
    // A counter moved on since a cut reload is asked for at once, pause or
    // not: the operator is told of the change, and the answer reloads.
    if (m_treeFetch.Polled(counter, m_configCounter) || m_treeFetch.MovedOnSinceCut())
        m_changeBits |= CHANGE_CONFIG;
}

void CVelmoDoc::CheckStatusGeneration(uint32_t counter) {
    if (m_statusFetch.Polled(counter, m_statusCounter)) m_changeBits |= CHANGE_STATUS;
}

void CVelmoDoc::SetNewFailures(uint32_t flag) {
    // A fetch that is due sets the bit even when the flag is 0: the list is still missing, whether
    // or not the collector reports anything new.
    if (flag != 0 || m_failureFetch.IsDue()) m_changeBits |= CHANGE_FAILURES;
}

void CVelmoDoc::NoteReconnected() {
    // Every reply the client posts after one reconnect carries the mark.
    if (m_client) {
        const uint32_t reconnects = m_client->Reconnects();
        // The client's count tells a new reconnect from another reply to the same one. Without a
        // client there is no count, so every call passes through.
        if (reconnects == m_notedReconnects) return;
        m_notedReconnects = reconnects;
    }
    // The collector may have started again, its counters with it.
    m_replacedCounter.reset();
    for (CFetchRetry* fetch : AllFetches()) fetch->Reconnected();
}

void CVelmoDoc::SetRetryPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    for (CFetchRetry* fetch : AllFetches()) fetch->SetPauses(first, longest);
}

CTreeNode* CVelmoDoc::FindNodeById(uint32_t id) const { return FindAnyNode(m_root.get(), id); }

CNodeSnapshot CVelmoDoc::TakeSnapshot(uint32_t id) const {
    const CTreeNode* node = FindNodeById(id);
    return node ? CNodeSnapshot(*node) : CNodeSnapshot();
}

CTreeNode* CVelmoDoc::FindSameNode(const CNodeSnapshot& snapshot) {
    if (snapshot.IsEmpty()) return nullptr;
    CTreeNode* node = FindNodeById(snapshot.GetId());
    if (snapshot.IsSameEntry(node)) return node;
    // Gone, or its id now names another entry: the operator learns which.
    const uint32_t textId = snapshot.IsGroup() ? IDS_NO_GROUP : snapshot.IsUps() ? IDS_NO_UPS : IDS_NO_DEVICE;
    // The wording follows the kind kept in the snapshot, since the node itself may be gone or its
    // id may belong to an entry of another kind.
    const std::string text = LoadStringCp932(textId);
    // The log line is written before the box opens, because the box holds this function up until
    // the operator closes it.
    AddMessage(MSG_LEVEL_ERROR, text, 0, snapshot.GetName());
    ShowMessageBox(snapshot.GetName() + "\n" + text, MSGBOX_OK | MSGBOX_ICON_WARNING);
    return nullptr;
}
