// Finding UPS agents with the collector's network scan, the networks it
// scans, and registering the chosen agents as UPS entries of a group.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/AgentCodes.h"
#include "common/AgentKinds.h"
#include "common/Frame.h"
#include "common/PasswordScrambler.h"
#include "common/Utilities.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/VelmoDoc.h"

namespace {

// Drives a collector-side network scan by polling, reads and stores the list of networks to scan,
// and registers chosen agents one at a time under a tree group. SearchAgents starts the scan, then
// turns each poll's reply into records that go both to the mutex-guarded m_searchResults and to
// the search window; WaitSearchEnd watches m_searchRunning until that loop has finished.
// Registration goes from RunRegisterUps through RegisterUpsList to AddUps, which holds the
// collector's edit lock around one request. InsertRegisteredUps then puts the accepted entry into
// the local tree, and it runs on the window's thread because the tree lives there.
constexpr uint32_t IDS_PLEASE_WAIT = 62578;    // "しばらくお待ちください。"
constexpr uint32_t IDS_REGISTERING = 62549;    // "UPS登録中・・・"
constexpr uint32_t IDS_SEARCH_CUT_SHORT = 63004;  // "検索を中断しました"
constexpr uint32_t IDS_GENERAL_ERROR = 61522;  // "エラー"

constexpr size_t kScanFrameSize = 40;
// Requests and replies differ here: a request's items are appended right after its 40 fixed bytes,
// while a reply has one more word before its first entry or item.
constexpr size_t kScanReplyItems = 44;         // where a scan reply's entries or items begin
constexpr uint32_t kScanStart = 0;
constexpr uint32_t kScanPoll = 1;
constexpr uint32_t kScanCancel = 2;
constexpr uint32_t kScanEnded = 3;
// These two values go into the same word at +16 as the scan's start, poll and cancel, so one
// command also reads and writes the stored target list.
constexpr uint32_t kStoredTargets = 256;
constexpr uint32_t kStoreTargets = 257;
constexpr uint32_t kCancelReplyWaits = 60;
constexpr auto kSearchPause = std::chrono::milliseconds(200);
constexpr auto kWaitRound = std::chrono::milliseconds(500);
constexpr auto kRegisterPause = std::chrono::milliseconds(100);

// Field sizes of a search result and of a search target, terminator included.
constexpr size_t kAddressField = 20;
// Shared by the computer name and the location name. FieldText keeps one byte for the terminator,
// so at most 63 bytes of either survive.
constexpr size_t kNameField = 64;
constexpr size_t kModelField = 32;
constexpr size_t kTargetField = 20;

constexpr uint32_t kWireKindUps = 2;
constexpr uint32_t kUpsmanPort = 5769;
// The standard SNMP agent port. RegisterUpsList uses it for every agent kind except AGENT_UPSMAN.
constexpr uint32_t kSnmpPort = 161;
constexpr uint32_t kPollAfterRegister = 500;

// A word that lies beyond the received bytes reads as 0, which is also the result word's success
// value. Callers therefore test CheckReply before they trust a 0 from here.
uint32_t Word(const std::vector<uint8_t>& frame, size_t offset) {
    return offset + 4 <= frame.size() ? proto::GetWord(frame.data() + offset) : 0;
}

// The bytes of a reply its FrameSize covers (and that arrived).
size_t FrameBytes(const std::vector<uint8_t>& reply) {
    if (reply.size() < proto::FRAME_HEADER_SIZE) return 0;
    // Neither number is enough alone: if 120 bytes arrive with a FrameSize of 100, only 100 are
    // parsed, and if FrameSize claims 200, parsing still stops at the 120 that are there.
    return std::min<size_t>(reply.size(), proto::GetWord(reply.data() + proto::OFF_FRAME_SIZE));
}

// A text item's data as a C buffer of that size holds it: up to its first
// NUL, cut on a character boundary so the terminator fits.
std::string FieldText(const uint8_t* data, size_t length, size_t fieldSize) {
    // The data need not contain a NUL, so strnlen bounds the scan by the item's length. A 20-byte
    // field keeps at most 19 bytes of text, and a zero-length item gives an empty string.
    const char* text = reinterpret_cast<const char*>(data);
    const size_t end = strnlen(text, length);
    return CutCp932(std::string_view(text, end), fieldSize - 1);
}

// The search was cut short: "検索を中断しました" with what ended it, the
// transport failure's text or the collector's result.
std::string SearchCutShortText(int transport, int32_t result) {
    std::string failure;
    // A transport failure takes precedence, because no result from the collector is meaningful
    // then. Without a text for it the bare number is shown, so code 7 ends the message with "[7]".
    if (transport != 0) {
        if (!CVelmoDoc::GetCommText(transport, failure) || failure.empty()) failure = FormatText("%d", transport);
    } else {
        uint32_t stringId = 0;
        failure = CVelmoDoc::GetErrorText(result, &stringId);
        // The general text alone doesn't tell one failure from another, so the raw result is added
        // in hexadecimal; a result of -1 with that text gains " 0xFFFFFFFF".
        if (stringId == IDS_GENERAL_ERROR) failure += FormatText(" 0x%08X", static_cast<unsigned>(result));
    }
    return LoadStringCp932(IDS_SEARCH_CUT_SHORT) + " [" + failure + "]";
}

// The five names of the password and name refusals, which a user can mend.
bool MayBeEnteredAgain(int32_t code) {
    // RC_TOO_LONG may come from the collector or from AddUps itself when the password can't be
    // encoded. Either way RegisterUpsList hands the entry back to its caller.
    return code == proto::RC_AGENT_PASSWORD || code == proto::RC_BAD_NAME || code == proto::RC_DUPLICATE_NAME ||
           code == proto::RC_TOO_LONG || code == proto::RC_BAD_STRING;
}

}  // namespace

// ---- the search ----

const uint8_t* CVelmoDoc::ParseSearchEntry(const uint8_t* entry, const uint8_t* end, AgentSearchResult& record) {
    // The record is emptied first and filled only once the whole entry has parsed, so a null
    // return never leaves half-read fields in it. On success the returned pointer is where the
    // next entry starts, which is how SearchAgents walks through a reply.
    record = AgentSearchResult();
    if (!entry || end < entry || static_cast<size_t>(end - entry) < 8) return nullptr;
    const uint32_t count = proto::GetWord(entry);
    if (proto::GetWord(entry + 4) != 1) return nullptr;
    AgentSearchResult parsed;
    const uint8_t* p = entry + 8;
    // The count comes from the wire and isn't limited beforehand. The header and length checks in
    // each round bound it, since a count larger than the data runs into one of them and returns
    // null.
    for (uint32_t i = 0; i < count; ++i) {
        if (static_cast<size_t>(end - p) < proto::ITEM_HEADER_SIZE) return nullptr;
        const int32_t id = static_cast<int32_t>(proto::GetWord(p));
        const uint32_t length = proto::GetWord(p + 12);
        p += proto::ITEM_HEADER_SIZE;
        // The length is compared with the bytes left rather than added to p, so a huge value can't
        // carry the pointer past the end before the test.
        if (length > static_cast<size_t>(end - p)) return nullptr;
        switch (id) {
        case DATA_IP_ADDRESS: parsed.address = FieldText(p, length, kAddressField); break;
        case DATA_COMPUTER_NAME: parsed.computerName = FieldText(p, length, kNameField); break;
        case DATA_NAME: parsed.locationName = FieldText(p, length, kNameField); break;
        case DATA_MODEL: parsed.model = FieldText(p, length, kModelField); break;
        case DATA_AGENT_KIND: {
            // An item shorter than four bytes is padded with zeros and a longer one is cut to
            // four, so GetWord has a full word to read whatever the length. An empty item gives
            // kind 0.
            uint8_t bytes[4] = {};
            std::memcpy(bytes, p, std::min<size_t>(length, sizeof bytes));
            parsed.agentKind = static_cast<int32_t>(proto::GetWord(bytes));
            break;
        }
        // Unknown item ids are skipped by their length, so an additional item doesn't spoil the
        // entry.
        default: break;
        }
        p += length;
    }
    record = std::move(parsed);
    return p;
}

// Blocks its thread until the scan ends, fails or is cancelled. Results of an earlier search are
// dropped before the start request is sent, so a search that can't start leaves the list empty.
void CVelmoDoc::SearchAgents(IAgentSearchWindow& window) {
    m_searchRunning = true;
    {
        std::lock_guard<std::mutex> lock(m_searchMutex);
        m_searchResults.clear();
    }
    const uint32_t waits = static_cast<uint32_t>(m_commTimeout);
    std::vector<uint8_t> frame(kScanFrameSize, 0);
    const uint32_t transaction = BuildHeader(frame.data(), proto::CMD_SCAN_AGENTS, kScanFrameSize);
    const uint32_t replyCommand = proto::CMD_SCAN_AGENTS | proto::REPLY_FLAG;
    proto::PutWord(frame.data() + 16, kScanStart);
    proto::PutWord(frame.data() + 20, 0);
    std::vector<uint8_t> reply;
    const int started = SyncRequest(frame, reply, waits);
    // Three failures are told apart here: the request didn't get through, the reply doesn't belong
    // to it, or the collector answered with a nonzero result. The transport case has its own box
    // because there is no reply to take a code from.
    if (started != 0 || !CheckReply(reply, replyCommand, transaction) || Word(reply, proto::OFF_USER_OR_RESULT) != 0) {
        if (started != 0)
            ShowCommError(started);
        else
            ShowMessageBox(GetErrorText(CheckReply(reply, replyCommand, transaction)
                                            ? static_cast<int32_t>(Word(reply, proto::OFF_USER_OR_RESULT))
                                            : FailureCode(reply)),
                           MSGBOX_OK | MSGBOX_ICON_WARNING);
        // The window is told while m_searchRunning is still true; clearing the flag is the last
        // step on this path, as it is at the normal end, so WaitSearchEnd returns only after the
        // window has been informed.
        window.SendSearchMessage(AGENT_SEARCH_NOT_STARTED);
        m_searchRunning = false;
        return;
    }

    // The polls keep the start's header: FrameSize 40, +16 poll, +20 the
    // number of results received so far.
    proto::PutWord(frame.data() + 16, kScanPoll);
    uint32_t received = 0;
    // Left in three ways: a failed poll, the collector's report that the scan has ended, or the
    // window's wish to cancel. If replies bring 3, 0 and 2 results, the polls carry 0, 3, 3 and
    // then 5 at +20.
    for (;;) {
        Pause(kSearchPause);
        proto::PutWord(frame.data() + 20, received);
        const int polled = SyncRequest(frame, reply, waits);
        const bool accepted = polled == 0 && CheckReply(reply, replyCommand, transaction);
        if (!accepted || Word(reply, proto::OFF_USER_OR_RESULT) != 0) {
            // The search ends unfinished: the agents found so far are all
            // the window gets, and it and the log say so.
            const std::string text = SearchCutShortText(
                polled, accepted ? static_cast<int32_t>(Word(reply, proto::OFF_USER_OR_RESULT)) : FailureCode(reply));
            AddMessage(MSG_LEVEL_ERROR, text, 0, std::string());
            window.PostSearchCutShort(text);
            break;
        }
        const uint32_t count = Word(reply, 16);
        const size_t size = FrameBytes(reply);
        std::vector<AgentSearchResult> batch;
        // A reply of 44 bytes or less has no room for an entry, so p stays null and the loop below
        // doesn't run, whatever count says.
        const uint8_t* p = size > kScanReplyItems ? reply.data() + kScanReplyItems : nullptr;
        for (uint32_t i = 0; i < count && p; ++i) {
            AgentSearchResult result;
            p = ParseSearchEntry(p, reply.data() + size, result);
            // A malformed entry is taken empty, and the reply's parsing ends there.
            batch.push_back(std::move(result));
        }
        if (count > 0) {
            {
                // The results are stored before they are posted, so a window that handles the post
                // can already find them through GetSearchResults. The lock covers only the
                // insertion and isn't held while the window is called.
                std::lock_guard<std::mutex> lock(m_searchMutex);
                m_searchResults.insert(m_searchResults.end(), batch.begin(), batch.end());
            }
            window.PostSearchResults(std::move(batch));
        }
        // Advances by the count the reply states, not by the batch size, which is smaller when
        // parsing stopped at a malformed entry.
        received += count;
        if (Word(reply, 20) == kScanEnded) break;
        // Asked only after the end check, so a scan that has already ended isn't sent a cancel.
        // The batch of this round has been stored and posted by then and is kept.
        if (window.SendSearchMessage(AGENT_SEARCH_ASK_CANCEL) != 0) {
            proto::PutWord(frame.data() + 16, kScanCancel);
            // The cancel's outcome and reply are ignored, because the search is left either way.
            // It uses its own wait limit instead of m_commTimeout.
            SyncRequest(frame, reply, kCancelReplyWaits);
            break;
        }
    }
    m_searchRunning = false;
}

std::vector<AgentSearchResult> CVelmoDoc::GetSearchResults() const {
    // Returns a copy made under the lock, so the caller can go through it while the search thread
    // keeps appending.
    std::lock_guard<std::mutex> lock(m_searchMutex);
    return m_searchResults;
}

// Fills texts with at most wanted entries; a reply that lists 8 with 5 wanted gives 5. A reply
// whose items run out early gives fewer and still returns true, so callers must go by
// texts.size().
bool CVelmoDoc::GetSearchTargets(std::vector<std::string>& texts, size_t wanted, uint32_t& maximum) {
    texts.clear();
    std::vector<uint8_t> request(kScanFrameSize, 0);
    const uint32_t transaction = BuildHeader(request.data(), proto::CMD_SCAN_AGENTS, kScanFrameSize);
    proto::PutWord(request.data() + 16, kStoredTargets);
    std::vector<uint8_t> reply;
    const int sent = SyncRequest(request, reply, static_cast<uint32_t>(m_commTimeout));
    if (sent != 0) {
        ShowCommError(sent);
        return false;
    }
    const uint32_t replyCommand = proto::CMD_SCAN_AGENTS | proto::REPLY_FLAG;
    if (!CheckReply(reply, replyCommand, transaction) || Word(reply, proto::OFF_USER_OR_RESULT) != 0) {
        // Zeroed only when a reply arrived but was refused or didn't match. After a transport
        // failure the caller's value stays as it was, so it may be used only when true is
        // returned.
        maximum = 0;
        const int32_t code = CheckReply(reply, replyCommand, transaction)
                                 ? static_cast<int32_t>(Word(reply, proto::OFF_USER_OR_RESULT))
                                 : FailureCode(reply);
        ShowMessageBox(GetErrorText(code), MSGBOX_OK | MSGBOX_ICON_WARNING);
        return false;
    }
    maximum = Word(reply, 24);
    const size_t count = std::min<size_t>(wanted, Word(reply, 16));
    proto::FrameReader in(reply.data(), FrameBytes(reply), kScanReplyItems);
    for (size_t i = 0; i < count; ++i) {
        uint32_t id, type, flag;
        std::string data;
        if (!in.Item(id, type, flag, data)) break;
        texts.push_back(FieldText(reinterpret_cast<const uint8_t*>(data.data()), data.size(), kTargetField));
    }
    return true;
}

// Sends the complete list in one frame, one item per text. Texts longer than 19 bytes are cut to
// the target field without notice, and an empty text still takes an item, which keeps the count at
// +20 equal to the number of items.
bool CVelmoDoc::SetSearchTargets(const std::vector<std::string>& texts) {
    std::vector<uint8_t> request(kScanFrameSize, 0);
    for (const std::string& text : texts) {
        const std::string cut = FieldText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), kTargetField);
        // The terminator is sent too, so an 11-byte text has an item length of 12 and an empty one
        // a length of 1.
        uint32_t length = static_cast<uint32_t>(cut.size() + 1);
        AppendItem(request, DATA_IP_ADDRESS, proto::ITEM_STRING, 0, length, cut.c_str());
    }
    const uint32_t transaction =
        BuildHeader(request.data(), proto::CMD_SCAN_AGENTS, static_cast<uint32_t>(request.size()));
    proto::PutWord(request.data() + 16, kStoreTargets);
    proto::PutWord(request.data() + 20, static_cast<uint32_t>(texts.size()));
    std::vector<uint8_t> reply;
    const int sent = SyncRequest(request, reply, static_cast<uint32_t>(m_commTimeout));
    if (sent != 0) {
        ShowCommError(sent);
        return false;
    }
    const uint32_t replyCommand = proto::CMD_SCAN_AGENTS | proto::REPLY_FLAG;
    if (!CheckReply(reply, replyCommand, transaction) || Word(reply, proto::OFF_USER_OR_RESULT) != 0) {
        const int32_t code = CheckReply(reply, replyCommand, transaction)
                                 ? static_cast<int32_t>(Word(reply, proto::OFF_USER_OR_RESULT))
                                 : FailureCode(reply);
        ShowMessageBox(GetErrorText(code), MSGBOX_OK | MSGBOX_ICON_WARNING);
        return false;
    }
    return true;
}

// Only watches the flag that SearchAgents clears; it doesn't stop the search, so a caller that
// wants an early end must have the search window answer the cancel question.
int CVelmoDoc::WaitSearchEnd(IProgressSink& progress) {
    progress.PostProgress(PROGRESS_RESET, 0);
    progress.PostProgress(PROGRESS_TEXT_ID, IDS_PLEASE_WAIT);
    for (int64_t round = 0; m_searchRunning; ++round) {
        // How long the search will last isn't known, so the value sent is the round number rather
        // than a share of the work: after about 10 seconds it is 20.
        progress.SendProgress(PROGRESS_PERCENT, round);
        std::this_thread::sleep_for(kWaitRound);
    }
    progress.PostProgress(PROGRESS_DONE, 0);
    return 0;
}

int CVelmoDoc::RunWaitSearch() {
    IProgressHost* host = nullptr;
    {
        // The lock covers only copying the pointer. RunProgress lasts as long as the search does,
        // and holding m_frameMutex through it would block others that need the frame's pointers.
        std::lock_guard<std::mutex> lock(m_frameMutex);
        host = m_frame.progress;
    }
    ProgressJob job;
    job.operation = OP_WAIT_SEARCH;
    job.cancelButton = false;
    job.work = [this](IProgressSink& progress) { WaitSearchEnd(progress); };
    if (host) {
        host->RunProgress(job);
    } else {
        // Without a window the wait runs here, with nobody to show it to.
        struct Silent : IProgressSink {
            void PostProgress(uint32_t, int64_t) override {}
            int64_t SendProgress(uint32_t, int64_t) override { return 0; }
        } silent;
        job.work(silent);
    }
    return 0;
}

// ---- registration ----

bool CVelmoDoc::AddUps(IProgressSink& progress, uint32_t groupId, const UpsAgentEntry& entry, uint32_t port,
                       int32_t& code) {
    // Code separates the failures for the caller: it stays 0 when the group id is 0, the edit lock
    // isn't obtained, or the exchange fails or brings an unusable reply. It is set when the
    // password can't be encoded, the collector refuses the entry, or the tree couldn't take it.
    code = 0;
    if (groupId == 0) return false;
    std::string passwordList;
    if (!EncodePasswordText(entry.password, passwordList)) {
        // A password list can't hold it: refused here, as the collector would.
        code = proto::RC_TOO_LONG;
        ShowError(code, 0, entry.upsName, true);
        return false;
    }
    uint32_t token = 0;
    // From here on each way out must pass through UnlockEdit with this token, otherwise the edit
    // lock would stay taken.
    if (!LockEdit(token)) return false;

    proto::FrameWriter body;
    body.Zeros(proto::FRAME_HEADER_SIZE);
    body.Word(token);
    body.Word(kWireKindUps);
    body.Word(groupId);
    // The number of entries in the request. One entry per request lets each have its own result
    // code and be offered again separately.
    body.Word(1);
    body.PackedString(entry.upsName);
    body.AbsentString();  // no comment
    body.PackedString(entry.address);
    body.PackedString(passwordList);
    body.Word(port);
    body.Int(entry.agentKind);
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_ADD_NODES, std::move(body.Buffer()), reply);
    if (got.sent != 0) {
        UnlockEdit(token);
        return false;
    }

    // All the words are read before anything is checked, and in.Ok() then covers them together;
    // none of the values may be used before that test.
    proto::FrameReader in(reply.data(), FrameBytes(reply), proto::FRAME_HEADER_SIZE);
    const uint32_t counter = in.Word();
    const uint32_t kind = in.Word();
    const uint32_t parentId = in.Word();
    in.Word();  // count
    const uint32_t upsId = in.Word();
    const int32_t entryCode = in.Int();
    const uint32_t capabilities = in.Word();
    if (!got.accepted || !in.Ok()) {
        UnlockEdit(token);
        ShowError(FailureCode(reply), 0, entry.upsName, false);
        return false;
    }
    // The reply is taken on the window's thread (the tree and the counter
    // live there) before the lock is given back: the unlock may show a box,
    // under which polls and reloads go on. What it reported is shown after.
    code = kind == kWireKindUps ? entryCode : proto::RC_E_FAIL;
    Joining joining = Joining::NotMade;
    if (code < 0) {
        // The edit counter is taken over even though the collector refused the entry, so the
        // viewer stays in step with the counter the reply reports.
        progress.SendToWindow([this, counter] { TakeEditCounter(counter); });
    } else {
        RegisteredUpsRecord record;
        record.upsId = upsId;
        record.parentId = parentId;
        record.name = entry.upsName;
        record.address = entry.address;
        record.password = entry.password;
        record.hostName = entry.hostName;
        record.model = entry.model;
        record.agentKind = entry.agentKind;
        record.capabilities = capabilities;
        // The lambda captures locals by reference and joining is read right afterwards, so this
        // depends on SendToWindow returning only when the lambda has run.
        progress.SendToWindow([&] { joining = InsertRegisteredUps(record, groupId, counter); });
    }
    UnlockEdit(token);
    if (code < 0) {
        ShowError(code, 0, entry.upsName, true);
        return false;
    }
    if (joining == Joining::Joined) return true;
    // A reply whose ids would break the tree leaves the counter as it was:
    // the next poll loads the collector's tree.
    if (joining == Joining::Damaged) progress.SendToWindow([this] { ReportRefusedEditReply(); });
    // The collector has accepted the entry by now and only the local tree lacks it. RC_E_FAIL
    // isn't among the codes of MayBeEnteredAgain, so the entry isn't offered for a second
    // registration.
    code = proto::RC_E_FAIL;
    return false;
}

// Refused and codes run in parallel: codes[i] is the reason for refused[i]. Only entries the user
// can correct are put there; other failures don't stop the loop and leave no trace in the two
// lists.
int CVelmoDoc::RegisterUpsList(IProgressSink& progress, const CNodeSnapshot& group,
                               const std::vector<UpsAgentEntry>& entries, std::vector<UpsAgentEntry>& refused,
                               std::vector<int32_t>& codes) {
    progress.PostProgress(PROGRESS_RESET, 0);
    progress.PostProgress(PROGRESS_TEXT_ID, IDS_REGISTERING);
    refused.clear();
    codes.clear();
    const size_t n = entries.size();
    for (size_t k = 1; k <= n; ++k) {
        Pause(kRegisterPause);
        // The window ran meanwhile: each entry goes only to the group the
        // operator chose, and none goes once it is gone.
        bool same = false;
        progress.SendToWindow([&] {
            const CTreeNode* node = FindSameNode(group);
            same = node && node->IsGroup();
        });
        // Entries not yet sent are dropped here without being listed as refused.
        if (!same) break;
        const UpsAgentEntry& entry = entries[k - 1];
        int32_t code = 0;
        const uint32_t port = entry.agentKind == AGENT_UPSMAN ? kUpsmanPort : kSnmpPort;
        if (!AddUps(progress, group.GetId(), entry, port, code) && MayBeEnteredAgain(code)) {
            refused.push_back(entry);
            codes.push_back(code);
        }
        // Counting from 1 makes the last entry reach 100: three entries report 33, 66 and 100.
        // With no entries the loop doesn't run, so there is no division by zero.
        progress.PostProgress(PROGRESS_PERCENT, static_cast<int64_t>(k * 100 / n));
    }
    progress.PostProgress(PROGRESS_DONE, 100);
    return 100;
}

bool CVelmoDoc::RunRegisterUps(const CNodeSnapshot& group, const std::vector<UpsAgentEntry>& entries,
                               std::vector<UpsAgentEntry>& refused, std::vector<int32_t>& codes) {
    // Cleared here as well as in RegisterUpsList, because the early return below would otherwise
    // leave the caller with entries of a previous run.
    refused.clear();
    codes.clear();
    const CTreeNode* node = FindSameNode(group);
    if (!node || !node->IsGroup()) return false;
    // The work writes to the caller's vectors through references, so they must stay alive until it
    // has finished. The true returned below means the operation was run, not that every entry was
    // registered; refused tells which ones can be corrected.
    RunLongOperation(OP_REGISTER_UPS, false, kPollAfterRegister, [&](IProgressSink& progress) {
        RegisterUpsList(progress, group, entries, refused, codes);
    });
    return true;
}

CVelmoDoc::Joining CVelmoDoc::InsertRegisteredUps(const RegisteredUpsRecord& record, uint32_t sentGroupId,
                                                  uint32_t counter) {
    m_lastRegistered = record;
    // Cut before the comparison below, because the tree holds cut texts; comparing the full name
    // would miss a node that is already there.
    const std::string name = CutCp932(record.name, CTreeNode::MAX_NAME_BYTES);
    const std::string address = CutCp932(record.address, CTreeNode::MAX_ADDRESS_BYTES);
    if (record.parentId == sentGroupId) {
        // A reload may have brought the new UPS into the tree before this reply is handled. The
        // same id, parent, name and address then count as joined, no second node is made, and the
        // counter isn't touched.
        const CTreeNode* there = FindNodeById(record.upsId);
        if (there && there->IsUps() && there->GetParent() && there->GetParent()->GetId() == sentGroupId &&
            there->GetDisplayName() == name && there->GetAddress() == address)
            return Joining::Joined;
    }
    CTreeNode* parent = JoiningParent(record.upsId, NODE_KIND_UPS, sentGroupId, record.parentId);
    if (!parent) {
        // Only the refusal is recorded here. AddUps sees Damaged and has it reported later, once
        // the edit lock has been given back.
        RefuseEditReply();
        return Joining::Damaged;
    }
    auto ups = std::make_unique<CUpsNode>(0, record.upsId, 0);
    CUpsNode* node = ups.get();
    if (!parent->AddChild(node)) {
        ShowError(proto::RC_E_OUTOFMEMORY, record.parentId, std::string_view(), false);
        return Joining::NotMade;
    }
    // Ownership passes to the parent only after AddChild succeeded; on failure the unique_ptr
    // still owns the node and deletes it. The counter is taken after that too, so it doesn't
    // advance for a node the tree lacks.
    ups.release();
    TakeEditCounter(counter);
    node->SetDisplayName(name);
    node->SetAddress(address);
    node->SetKind(record.agentKind);
    node->SetPassword(CutCp932(record.password, CTreeNode::MAX_PASSWORD_BYTES));
    node->SetHostName(CutCp932(record.hostName, CTreeNode::MAX_HOST_NAME_BYTES));
    node->SetCapabilities(record.capabilities);
    node->SetModel(CutCp932(record.model, CTreeNode::MAX_TEXT_BYTES));
    return Joining::Joined;
}
