// The tree file "upssys.krd": the group/UPS/PC tree with every group's
// rights lists in one binary file of the program folder.
//
// Layout (all numbers 32-bit little-endian, offsets absolute):
//   header: group count G (root included), UPS count U, PC count P;
//   N = G + U + P records of 56 bytes at 12 + 56 * i, in pre-order;
//   the string area from 12 + 56 * N: each node's NUL-terminated texts (and
//   a group's three rights lists) in record order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class GroupNode;

class TreeFileStore {
public:
    static constexpr uint32_t HEADER_SIZE = 12;
    static constexpr uint32_t RECORD_SIZE = 56;
    static constexpr uint32_t RECORD_GROUP = 1;
    static constexpr uint32_t RECORD_UPS = 2;
    static constexpr uint32_t RECORD_PC = 3;

    TreeFileStore() = default;
    virtual ~TreeFileStore() = default;
    TreeFileStore(const TreeFileStore&) = delete;
    TreeFileStore& operator=(const TreeFileStore&) = delete;

    // Group, UPS, user and PC limits; only the user limit is used (by the
    // rights-list reader).
    void SetLimits(uint32_t groupLimit, uint32_t upsLimit, uint32_t userLimit, uint32_t pcLimit);

    // Fills the root and the tree below it from the file. 1 when the file was
    // read, 0 when it is missing or empty (the root stays alone), -1 when it
    // is unreadable or malformed: it is refused whole (logged), the root stays
    // alone, and the next Export first moves the refused file aside.
    int Import(GroupNode& root);
    // Rewrites the file from the tree through a temporary file that is
    // checked, flushed and renamed over the old one: 1 written, 0 failed
    // (the old file is then unchanged).
    int Export(const GroupNode& root);

    // The file image Export writes (false when a password can't be stored).
    bool BuildImage(const GroupNode& root, std::vector<uint8_t>& image) const;
    // Applies a file image to an empty root; -1 and an untouched root when
    // the image is malformed (reason filled in), 1 otherwise.
    int ApplyImage(const std::vector<uint8_t>& image, GroupNode& root, std::string& reason) const;

    // The file's path: <program folder>upssys.krd unless set.
    std::string Path() const;
    void SetPath(const std::string& path) { m_path = path; }
    // True after a refused import until the refused file was moved aside.
    bool HoldsRefusedFile() const { return m_refused; }

private:
    bool MoveRefusedFileAside(const std::string& path);

    uint32_t m_groupLimit = 0;
    uint32_t m_upsLimit = 0;
    uint32_t m_userLimit = 10;
    uint32_t m_pcLimit = 0;
    std::string m_path;
    bool m_refused = false;
};

extern TreeFileStore g_treeFileStore;
