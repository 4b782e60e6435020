/*
 * Converts the group/UPS/PC tree to one binary image and back, and keeps that image on disk.
 * Export goes from BuildImage, which counts the nodes and then lets WriteGroup fill fixed-size
 * records and a growing string area, to an atomic file write. Import reads the file and hands it
 * to ApplyImage, which checks the records of known types first and only then replaces the tree.
 * Both directions share the same record offsets, so a layout change has to be made on both.
 * m_refused links them: a refused import makes the next Export move the old file aside before
 * writing.
 */
#include "collector/model/TreeFileStore.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "collector/model/ModelFiles.h"
#include "collector/model/ModelLog.h"
#include "collector/model/TreeNode.h"
#include "collector/service/ServiceLog.h"
#include "common/PasswordScrambler.h"
#include "platform/AtomicFile.h"
#include "platform/ProgramFolder.h"

// SetAccess accepts up to MAX_STORED_PASSWORD characters; were the list limit smaller, a node
// could hold a password the file has no room for.
static_assert(MAX_STORED_PASSWORD == MAX_PASSWORD_LIST_CHARS);

TreeFileStore g_treeFileStore;

namespace {

constexpr const char kFileName[] = "upssys.krd";
// Far above any tree the limits allow; a larger file is refused unread.
constexpr size_t kMaxFileSize = 64u * 1024 * 1024;
constexpr int kMaxAsideNames = 100;

// ------------------------------------------------------------ writing

class ImageWriter {
public:
    ImageWriter(std::vector<uint8_t>& image, uint32_t recordCount) : m_image(image) {
        // Records need their full space up front, because texts are appended while records are
        // still being filled. Three records put the string area at 12 + 56 * 3 = 180.
        m_stringPos = TreeFileStore::HEADER_SIZE + TreeFileStore::RECORD_SIZE * recordCount;
        m_image.assign(m_stringPos, 0);
    }

    // Starts the next record and returns its offset.
    size_t NextRecord() {
        // Offsets run 12, 68, 124 and so on. Asking for more records than the constructor was told
        // of would hand out string-area bytes.
        size_t at = TreeFileStore::HEADER_SIZE + TreeFileStore::RECORD_SIZE * m_index++;
        return at;
    }
    void Put(size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) m_image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // Appends a NUL-terminated text to the string area; its offset.
    uint32_t Text(const std::string& text) {
        uint32_t at = static_cast<uint32_t>(m_image.size());
        // A text holds no NUL of its own: it ends at the first one.
        size_t len = std::strlen(text.c_str());
        m_image.insert(m_image.end(), text.begin(), text.begin() + static_cast<long>(len));
        m_image.push_back(0);
        return at;
    }
    void Word(uint32_t value) {
        size_t at = m_image.size();
        m_image.resize(at + 4);
        Put(at, value);
    }
    uint32_t Position() const { return static_cast<uint32_t>(m_image.size()); }

private:
    std::vector<uint8_t>& m_image;
    size_t m_stringPos;
    size_t m_index = 0;
};

// Adds to the caller's counters, which must start at 0, and counts the group itself. A root with
// one UPS of two PCs and one empty subgroup gives g = 2, u = 1, p = 2. The sum has to match the
// records WriteGroup takes, since it fixes where the string area begins.
void CountTree(const GroupNode& group, uint32_t& g, uint32_t& u, uint32_t& p) {
    ++g;
    for (TreeNode* child : group.GetChildren()) {
        if (child->IsUPS()) {
            ++u;
            p += static_cast<uint32_t>(child->GetChildCount());
        } else if (child->IsGroup()) {
            CountTree(static_cast<const GroupNode&>(*child), g, u, p);
        }
    }
}

void WriteRightsList(ImageWriter& w, const std::set<uint32_t>& users) {
    // The count comes first, so an empty set still takes one word holding 0.
    w.Word(static_cast<uint32_t>(users.size()));
    for (uint32_t user : users) w.Word(user);  // ascending: the set's order
}

// Writes the group's own record, then each UPS followed by its PCs, then the subgroups
// recursively. After a reload the UPSes of a group therefore stand before its subgroups, even if
// they were mixed before. False leaves the image half filled; BuildImage clears it.
bool WriteGroup(ImageWriter& w, const GroupNode& group) {
    size_t rec = w.NextRecord();
    w.Put(rec + 0, TreeFileStore::RECORD_GROUP);
    w.Put(rec + 4, group.GetId());
    w.Put(rec + 8, group.GetParentId());
    w.Put(rec + 12, w.Text(group.GetName()));
    w.Put(rec + 16, w.Text(group.GetComment()));
    // Has to be read before the lists are appended: it is the offset of their first count.
    w.Put(rec + 20, w.Position());
    WriteRightsList(w, group.ViewSet());
    WriteRightsList(w, group.ChangeSet());
    WriteRightsList(w, group.ControlSet());
    w.Put(rec + 24, group.GetMasterUPS());
    w.Put(rec + 28, group.GetLastShutdownUPS());

    std::vector<TreeNode*> children = group.GetChildren();
    for (TreeNode* child : children) {
        if (!child->IsUPS()) continue;
        const UPSNode& ups = static_cast<const UPSNode&>(*child);
        std::string list;
        // Encoded before a record is taken; one password that can't be encoded fails the whole
        // image.
        if (!EncodePasswordText(ups.GetAccess(), list)) return false;
        rec = w.NextRecord();
        w.Put(rec + 0, TreeFileStore::RECORD_UPS);
        w.Put(rec + 4, ups.GetId());
        // The link comes from the group being written, not from the UPS's own parent pointer.
        w.Put(rec + 8, group.GetId());
        w.Put(rec + 12, w.Text(ups.GetName()));
        w.Put(rec + 16, w.Text(ups.GetComment()));
        w.Put(rec + 20, w.Text(ups.GetHost()));
        w.Put(rec + 24, w.Text(ups.GetModel()));
        w.Put(rec + 28, w.Text(ups.GetComputerName()));
        w.Put(rec + 32, w.Text(ups.GetUPSVersion()));
        w.Put(rec + 36, w.Text(list));
        w.Put(rec + 40, w.Text(ups.GetAgentVersion()));
        w.Put(rec + 44, ups.GetAgentPort());
        w.Put(rec + 48, ups.GetAgentKind());
        w.Put(rec + 52, ups.GetCapabilities());
        for (TreeNode* pcNode : ups.GetChildren()) {
            const PCNode& pc = static_cast<const PCNode&>(*pcNode);
            rec = w.NextRecord();
            w.Put(rec + 0, TreeFileStore::RECORD_PC);
            w.Put(rec + 4, pc.GetId());
            w.Put(rec + 8, ups.GetId());
            w.Put(rec + 12, w.Text(pc.GetName()));
            w.Put(rec + 16, w.Text(pc.GetComment()));
            w.Put(rec + 20, pc.GetPCKind());
            const char* address = pc.GetIPAddress();
            w.Put(rec + 24, w.Text(address ? address : ""));
            w.Put(rec + 40, pc.GetCapabilities());
        }
    }
    for (TreeNode* child : children)
        if (child->IsGroup() && !WriteGroup(w, static_cast<const GroupNode&>(*child))) return false;
    return true;
}

// ------------------------------------------------------------ reading

uint32_t GetWord(const std::vector<uint8_t>& image, size_t at) {
    // Each byte is widened before its shift; a promoted int could not hold a top byte of 0x80 or
    // more shifted by 24.
    return static_cast<uint32_t>(image[at]) | static_cast<uint32_t>(image[at + 1]) << 8 |
           static_cast<uint32_t>(image[at + 2]) << 16 | static_cast<uint32_t>(image[at + 3]) << 24;
}

struct Record {
    size_t at = 0;  // file offset of the record
    uint32_t type = 0;
    NodeId id = 0;
    NodeId parent = 0;
};

class ImageReader {
public:
    ImageReader(const std::vector<uint8_t>& image, uint32_t userLimit)
        : m_image(image), m_userLimit(userLimit) {}

    uint32_t Field(const Record& r, size_t offset) const { return GetWord(m_image, r.at + offset); }

    // True when a NUL-terminated text starts at offset inside the image.
    bool TextFits(uint32_t offset) const {
        // The offset test comes first, since the subtraction would wrap for an offset past the
        // end.
        return offset < m_image.size() &&
               std::memchr(m_image.data() + offset, 0, m_image.size() - offset) != nullptr;
    }
    std::string Text(uint32_t offset) const {
        return std::string(reinterpret_cast<const char*>(m_image.data() + offset));
    }
    // True when the three rights lists starting at offset lie inside the image.
    bool RightsFit(uint32_t offset) const {
        // Needs 64 bits: a count of 0xFFFFFFFF adds 2^34 bytes, which wraps to 0 in 32 bits and
        // would seem to fit.
        uint64_t pos = offset;
        for (int list = 0; list < 3; ++list) {
            if (pos + 4 > m_image.size()) return false;
            uint64_t count = GetWord(m_image, static_cast<size_t>(pos));
            pos += 4 + 4 * count;
            if (pos > m_image.size()) return false;
        }
        return true;
    }
    // Reads the view, change and control lists; a list of user-limit numbers
    // or more is passed over whole and leaves its set empty.
    void ReadRights(uint32_t offset, GroupNode& group) const {
        size_t pos = offset;
        // Same order as in WriteGroup; swapping two would silently exchange rights.
        for (uint32_t right : {RIGHT_VIEW, RIGHT_CHANGE, RIGHT_CONTROL}) {
            uint32_t count = GetWord(m_image, pos);
            pos += 4;
            std::set<uint32_t>& set = *group.RightSet(right);
            set.clear();
            // With a user limit of 10, a list of 9 numbers is read and one of 10 is dropped.
            if (count < m_userLimit)
                for (uint32_t i = 0; i < count; ++i) set.insert(GetWord(m_image, pos + 4 * i));
            // Moves on by the full length even for a dropped list, so the next one starts at its
            // own count.
            pos += 4 * static_cast<size_t>(count);
        }
    }

private:
    const std::vector<uint8_t>& m_image;
    uint32_t m_userLimit;
};

// The text offsets a record of a known type names.
std::vector<size_t> TextFields(const Record& r, uint32_t pcKind) {
    // Offsets must match those the Apply functions read as texts: one missing here would reach
    // ImageReader::Text unchecked.
    switch (r.type) {
    case TreeFileStore::RECORD_GROUP: return {12, 16};
    case TreeFileStore::RECORD_UPS: return {12, 16, 20, 24, 28, 32, 36, 40};
    default:
        if (pcKind == PC_KIND_WITH_IP) return {12, 16, 24};
        return {12, 16};
    }
}

bool KnownType(uint32_t type) {
    return type == TreeFileStore::RECORD_GROUP || type == TreeFileStore::RECORD_UPS ||
           type == TreeFileStore::RECORD_PC;
}

// Also used for the root, which keeps its former name when the stored one is refused.
void ApplyGroup(const ImageReader& rd, const Record& r, GroupNode& group) {
    group.SetName(rd.Text(rd.Field(r, 12)).c_str());  // a refused name stays empty
    group.SetComment(rd.Text(rd.Field(r, 16)).c_str());
    rd.ReadRights(rd.Field(r, 20), group);
    group.SetId(r.id);
    group.SetMasterUPS(rd.Field(r, 24));
    group.SetLastShutdownUPS(rd.Field(r, 28));
}

void ApplyUPS(const ImageReader& rd, const Record& r, UPSNode& ups) {
    ups.SetId(r.id);
    ups.SetAgentPort(rd.Field(r, 44));
    ups.SetAgentKind(rd.Field(r, 48));
    ups.SetCapabilities(rd.Field(r, 52));
    using Setter = int32_t (UPSNode::*)(const char*);
    const std::pair<size_t, Setter> texts[] = {
        {12, &UPSNode::SetName},  {16, &UPSNode::SetComment},      {20, &UPSNode::SetHost},
        {24, &UPSNode::SetModel}, {28, &UPSNode::SetComputerName}, {32, &UPSNode::SetUPSVersion},
        {36, &UPSNode::SetAccess}, {40, &UPSNode::SetAgentVersion}};
    // The returned codes are ignored: a text its setter refuses, such as an overlong password,
    // leaves the field as it was.
    for (const auto& [offset, setter] : texts) {
        std::string text = rd.Text(rd.Field(r, offset));
        if (offset == 36) text = DecodePasswordText(text);
        if (!text.empty()) (ups.*setter)(text.c_str());  // empty texts keep the empty field
    }
}

void ApplyPC(const ImageReader& rd, const Record& r, PCNode& pc) {
    pc.SetId(r.id);
    pc.SetCapabilities(rd.Field(r, 40));
    pc.SetName(rd.Text(rd.Field(r, 12)).c_str());
    pc.SetComment(rd.Text(rd.Field(r, 16)).c_str());
    if (pc.GetPCKind() == PC_KIND_WITH_IP) pc.SetIPAddress(rd.Text(rd.Field(r, 24)).c_str());
}

}  // namespace

void TreeFileStore::SetLimits(uint32_t groupLimit, uint32_t upsLimit, uint32_t userLimit,
                              uint32_t pcLimit) {
    m_groupLimit = groupLimit;
    m_upsLimit = upsLimit;
    // ReadRights takes this as its bound, so it has to be set before Import to count.
    m_userLimit = userLimit;
    m_pcLimit = pcLimit;
}

std::string TreeFileStore::Path() const {
    // Joined without a separator, so the folder text has to end in one.
    return m_path.empty() ? plat::GetProgramFolder() + kFileName : m_path;
}

bool TreeFileStore::BuildImage(const GroupNode& root, std::vector<uint8_t>& image) const {
    uint32_t g = 0, u = 0, p = 0;
    CountTree(root, g, u, p);
    ImageWriter w(image, g + u + p);
    w.Put(0, g);
    w.Put(4, u);
    w.Put(8, p);
    if (!WriteGroup(w, root)) {
        image.clear();
        return false;
    }
    return true;
}

int TreeFileStore::ApplyImage(const std::vector<uint8_t>& image, GroupNode& root,
                              std::string& reason) const {
    if (image.size() < HEADER_SIZE) {
        reason = "file shorter than its header";
        return -1;
    }
    // 64-bit sums keep large counts from wrapping, so the size test below holds before any record
    // is allocated.
    const uint64_t g = GetWord(image, 0), u = GetWord(image, 4), p = GetWord(image, 8);
    const uint64_t n = g + u + p;
    if (HEADER_SIZE + RECORD_SIZE * n > image.size()) {
        reason = "record area cut short";
        return -1;
    }
    if (g == 0) {
        if (n != 0) {
            reason = "records without a root group";
            return -1;
        }
        return 1;  // an empty tree: the root keeps its built-in values
    }

    ImageReader rd(image, m_userLimit);
    std::vector<Record> records(static_cast<size_t>(n));
    std::unordered_set<NodeId> ids;
    for (size_t i = 0; i < records.size(); ++i) {
        Record& r = records[i];
        r.at = HEADER_SIZE + RECORD_SIZE * i;
        r.type = GetWord(image, r.at);
        r.id = GetWord(image, r.at + 4);
        r.parent = GetWord(image, r.at + 8);
        // The header's three counts are used only as a sum and for g == 0; of the record types
        // only the first one's is prescribed.
        if (i == 0 && r.type != RECORD_GROUP) {
            reason = "first record is not the root group";
            return -1;
        }
        if (!KnownType(r.type)) continue;  // passed over
        // An id carries its kind and a number above 0. Uniqueness also ensures that the build
        // below reaches each record at most once, so parent links can't send it round in a loop.
        if (NodeKindOf(r.id) != r.type || NodeNumberOf(r.id) == 0 || !ids.insert(r.id).second) {
            reason = "bad or repeated node id in record " + std::to_string(i);
            return -1;
        }
        // Offset 20 is the kind only in PC records; a UPS has its host text there and a group its
        // rights lists.
        uint32_t pcKind = r.type == RECORD_PC ? rd.Field(r, 20) : 0;
        for (size_t offset : TextFields(r, pcKind)) {
            if (!rd.TextFits(rd.Field(r, offset))) {
                reason = "text outside the file in record " + std::to_string(i);
                return -1;
            }
        }
        if (r.type == RECORD_GROUP && !rd.RightsFit(rd.Field(r, 20))) {
            reason = "rights lists outside the file in record " + std::to_string(i);
            return -1;
        }
    }

    // The file is sound: build the tree. Children of a parent id, in file
    // order; record 0 (the root) is never anyone's child.
    std::unordered_map<NodeId, std::vector<const Record*>> byParent;
    // A record whose parent id matches no node it may hang under is left out without an error.
    for (size_t i = 1; i < records.size(); ++i)
        if (KnownType(records[i].type)) byParent[records[i].parent].push_back(&records[i]);

    // Nothing below returns -1, so a refused image never costs the old tree.
    root.DeleteSubtree();
    ApplyGroup(rd, records[0], root);

    std::vector<GroupNode*> pending{&root};
    while (!pending.empty()) {
        // The back is taken first. Subgroups A and B are pushed as B, A, so A and all below it are
        // filled before B.
        GroupNode* x = pending.back();
        pending.pop_back();
        auto it = byParent.find(x->GetId());
        if (it == byParent.end()) continue;
        std::vector<GroupNode*> newGroups;
        for (const Record* r : it->second) {
            if (r->type == RECORD_GROUP) {
                auto group = std::make_unique<GroupNode>();
                ApplyGroup(rd, *r, *group);
                group->SetParent(x);
                // AddChild takes ownership only when it returns 1; release comes after that, and a
                // refused group is deleted by its unique_ptr.
                if (x->AddChild(group.get())) newGroups.push_back(group.release());
            } else if (r->type == RECORD_UPS) {
                auto ups = std::make_unique<UPSNode>();
                ApplyUPS(rd, *r, *ups);
                ups->SetParent(x);
                // A refused UPS is dropped together with its PCs.
                if (!x->AddChild(ups.get())) continue;
                UPSNode* owner = ups.release();
                auto pcs = byParent.find(owner->GetId());
                if (pcs == byParent.end()) continue;
                for (const Record* pr : pcs->second) {
                    if (pr->type != RECORD_PC) continue;
                    std::unique_ptr<PCNode> pc;
                    if (rd.Field(*pr, 20) == PC_KIND_WITH_IP)
                        pc = std::make_unique<PCNodeWithIP>();
                    else
                        pc = std::make_unique<PCNodeNoIP>();
                    ApplyPC(rd, *pr, *pc);
                    pc->SetParent(owner);
                    if (owner->AddChild(pc.get())) pc.release();
                }
            }
        }
        // Subgroups are filled after their parent, in file order.
        for (auto g2 = newGroups.rbegin(); g2 != newGroups.rend(); ++g2) pending.push_back(*g2);
    }
    return 1;
}

int TreeFileStore::Import(GroupNode& root) {
    const std::string path = Path();
    std::vector<uint8_t> image;
    ReadFileResult rr = ReadModelFile(path, image, kMaxFileSize);
    if (rr == ReadFileResult::Missing) return 0;  // the first change writes it
    std::string reason;
    if (rr == ReadFileResult::Failed) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
    } else if (rr == ReadFileResult::TooBig) {
        reason = "too large";
    } else if (image.empty()) {
        return 0;
    } else if (ApplyImage(image, root, reason) == 1) {
        m_refused = false;
        return 1;
    }
    m_refused = true;
    std::string line = "TreeFileStore::Import " + path + " refused (" + reason +
                       "); the collector starts with the root group only and keeps the file until the first change moves it aside";
    WriteLog(LOG_ERROR, MODEL_LOG_CODE_TREE_FILE, line.c_str());
    return -1;
}

bool TreeFileStore::MoveRefusedFileAside(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;  // nothing left to keep
    for (int i = 0; i < kMaxAsideNames; ++i) {
        std::string aside = path + ".bad" + (i == 0 ? std::string() : std::to_string(i));
        // rename would replace an existing file silently, so only a name known to be free is used;
        // lstat also counts a dangling link as taken. Any error but ENOENT skips the name.
        if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT) continue;
        if (::rename(path.c_str(), aside.c_str()) != 0) break;
        std::string line = "TreeFileStore::Export the refused tree file was kept as " + aside;
        WriteLog(LOG_WARNING, MODEL_LOG_CODE_TREE_FILE, line.c_str());
        return true;
    }
    std::string line = "TreeFileStore::Export the refused tree file " + path +
                       " could not be moved aside; it is not overwritten";
    WriteLog(LOG_ERROR, MODEL_LOG_CODE_TREE_FILE, line.c_str());
    return false;
}

int TreeFileStore::Export(const GroupNode& root) {
    std::vector<uint8_t> image;
    // Built before the disk is touched, so a password that can't be encoded leaves even a refused
    // file where it is.
    if (!BuildImage(root, image)) {
        WriteLog(LOG_ERROR, MODEL_LOG_CODE_TREE_FILE,
                 "TreeFileStore::Export an agent password can't be stored; the tree file is unchanged");
        return 0;
    }
    const std::string path = Path();
    if (m_refused) {
        if (!MoveRefusedFileAside(path)) return 0;
        // Cleared before the write: the path is free now, and a failed write needs no second move.
        m_refused = false;
    }
    const std::string_view content(reinterpret_cast<const char*>(image.data()), image.size());
    // Mode 0600 keeps the file, which holds agent passwords, to its owner.
    if (!plat::WriteFileAtomically(path, content, 0600, plat::FileModeRule::Force)) {
        std::string line = "TreeFileStore::Export " + path + " not written: " + std::strerror(errno);
        WriteLog(LOG_ERROR, MODEL_LOG_CODE_TREE_FILE, line.c_str());
        return 0;
    }
    return 1;
}
