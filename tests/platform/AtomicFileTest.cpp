/*
 * Writes and copies real files through the atomic file functions and checks what is left on disk:
 * content, mode bits, owner and the folder's entries. A table drives the mode cases, while
 * separate tests cover the owner, a folder in the target's place and copying. Every case starts in
 * a TempFolder of its own, so no state passes between cases. Listing the folder afterwards is what
 * reveals a leftover temporary file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TempFolder.h"
#include "platform/AtomicFile.h"

using namespace plat;

namespace {

struct ModeCase {
    const char* name;
    std::optional<mode_t> existingMode;  // no value: the file doesn't exist yet
    std::optional<FileModeRule> rule;    // no value: the call without a rule
    mode_t givenMode;
    mode_t expectedMode;
};

// For a new file the given mode applies under either rule. For an existing file the call without a
// rule acts like KeepExisting: 0644 stays 0644 although 0600 is given. Force sets the given mode
// in both directions, narrowing 0666 to 0600 and widening 0400 to 0640.
const ModeCase kModeCases[] = {
    {"new file, no rule", std::nullopt, std::nullopt, 0600, 0600},
    {"new file, kept", std::nullopt, FileModeRule::KeepExisting, 0640, 0640},
    {"new file, forced", std::nullopt, FileModeRule::Force, 0600, 0600},
    {"existing file, no rule", 0644, std::nullopt, 0600, 0644},
    {"existing file, kept", 0604, FileModeRule::KeepExisting, 0600, 0604},
    {"wider existing file, forced", 0666, FileModeRule::Force, 0600, 0600},
    {"narrower existing file, forced", 0400, FileModeRule::Force, 0640, 0640},
};

TEST(AtomicFile, ModeOfTheWrittenFile) {
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.File("data.bin");
        if (c.existingMode) {
            dir.Write("data.bin", "old content");
            // Set explicitly, because the mode a file is created with depends on the umask.
            ASSERT_EQ(::chmod(path.c_str(), *c.existingMode), 0);
        }
        // The length is needed for the embedded zero byte: 3 + 1 + 7 = 11. Without it the string
        // would end after "new".
        const std::string content("new\0content", 11);
        // An empty rule selects the shorter call, so its default is tested and not just assumed.
        const bool written = c.rule ? WriteFileAtomically(path, content, c.givenMode, *c.rule)
                                    : WriteFileAtomically(path, content, c.givenMode);
        ASSERT_TRUE(written);
        EXPECT_EQ(dir.Read("data.bin"), content);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits that stat returns along with the permissions.
        EXPECT_EQ(st.st_mode & 07777, c.expectedMode);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.bin"});  // no temporary file left
    }
}

TEST(AtomicFile, OwnerIsKeptOnlyWithoutAForcedMode) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another owner";
    // Differs from root's id 0, so a kept owner can be told from a replaced one.
    const uid_t otherUser = 65534;
    const gid_t otherGroup = 65534;
    for (FileModeRule rule : {FileModeRule::KeepExisting, FileModeRule::Force}) {
        TempFolder dir;
        const std::string path = dir.File("data.bin");
        dir.Write("data.bin", "old");
        ASSERT_EQ(::chown(path.c_str(), otherUser, otherGroup), 0);
        ASSERT_TRUE(WriteFileAtomically(path, "new", 0600, rule));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        if (rule == FileModeRule::KeepExisting) {
            EXPECT_EQ(st.st_uid, otherUser);
            EXPECT_EQ(st.st_gid, otherGroup);
        } else {
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_gid, ::getegid());
        }
    }
}

TEST(AtomicFile, AFolderInThePlaceOfTheFileIsNotReplaced) {
    TempFolder dir;
    const std::string path = dir.File("data.bin");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_FALSE(WriteFileAtomically(path, "new", 0600, FileModeRule::Force));
    // The caller learns the reason through errno, and the folder must still be there under its
    // name.
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.bin"});
}

TEST(AtomicFile, CopyReplacesTheTargetWholeOrNotAtAll) {
    TempFolder dir;
    // Since 7 is odd, the low byte of i * 7 runs through all 256 values, zero and line ends
    // included. A copy that stopped at a zero byte or converted line ends would differ.
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    dir.Write("source.bin", big);
    dir.Write("target.bin", "old");
    ASSERT_TRUE(CopyFileAtomically(dir.File("source.bin"), dir.File("target.bin"), 0600));
    EXPECT_EQ(dir.Read("target.bin"), big);

    // A missing source leaves the target as it was and no temporary file behind.
    EXPECT_FALSE(CopyFileAtomically(dir.File("missing.bin"), dir.File("target.bin"), 0600));
    // The target still holds the result of the first copy, not "old".
    EXPECT_EQ(dir.Read("target.bin"), big);
    std::vector<std::string> entries = dir.Entries();
    // A folder listing has no guaranteed order.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"source.bin", "target.bin"}));
}

}  // namespace
