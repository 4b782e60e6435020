// A tree manager with its own tree file store in a temporary program folder.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ModelTestSupport.h"
#include "collector/model/TreeFileStore.h"
#include "collector/model/UPSTreeManager.h"

namespace modeltest {

class ManagerFixture : public ::testing::Test {
protected:
    ScopedHome home;
    TreeFileStore store;
    UPSTreeManager mgr{&store};

    void SetUp() override { mgr.SetLimits(100, 50, 16); }
    std::string TreePath() const { return home / "upssys.krd"; }

    NodeId Group(NodeId parent, const char* name, uint32_t user = 1) {
        NodeId id = 0;
        EXPECT_EQ(mgr.AddGroup(user, parent, name, "", id), 0) << name;
        return id;
    }
    NodeId Ups(NodeId group, const char* name, const char* host, const char* access = "pw",
               uint32_t kind = AGENT_UPSMAN) {
        NodeId id = 0;
        uint32_t caps = 0;
        EXPECT_EQ(mgr.AddUPS(1, group, name, "", host, access, 5769, kind, caps, id), 0) << name;
        return id;
    }
    NodeId Pc(NodeId ups, const char* name, uint32_t kind = PC_KIND_WITH_IP,
              const char* address = "127.0.0.9") {
        NodeId id = 0;
        uint32_t caps = 0;
        EXPECT_EQ(mgr.AddPC(1, id, kind, ups, name, "", caps, address), 0) << name;
        return id;
    }
    // Makes saves fail for any user, root included, until UnblockSaves (or
    // the end of the test): no file can be written.
    void BlockSaves() { m_blocked.emplace(); }
    void UnblockSaves() { m_blocked.reset(); }

private:
    std::optional<FailingFileWrites> m_blocked;
};

}  // namespace modeltest
