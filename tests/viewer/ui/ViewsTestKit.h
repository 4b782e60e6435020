// What the view tests share: the main window as the views see it (a
// recorder of commands, timers and message boxes), a document in a viewer
// folder of its own, and nodes put into the document's tree by hand.
#pragma once

#include "viewer/document/VelmoDoc.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NullFrameHost.h"
#include "UiTestKit.h"
#include "peers/ViewerHome.h"

namespace viewtest {

class HostRecorder : public NullFrameHost {
public:
    explicit HostRecorder(CVelmoDoc* doc = nullptr) : doc(doc) {}

    CVelmoDoc* Document() override { return doc; }
    int ShowMessageBox(const std::string& text, uint32_t style) override {
        boxes.push_back(text);
        (void)style;
        return MSGBOX_ANSWER_OK;
    }
    void SetTimer(uint32_t id, uint32_t ms) override { timers.emplace_back(id, ms); }
    void KillTimer(uint32_t id) override { timers.emplace_back(id, 0u); }
    bool RunCommand(uint32_t id) override {
        // The node the command acts on is the document's target at this moment.
        commands.emplace_back(id, doc ? doc->GetTargetNodeId() : 0u);
        return true;
    }

    CVelmoDoc* doc;
    std::vector<std::string> boxes;                         // Shift_JIS
    std::vector<std::pair<uint32_t, uint32_t>> timers;      // (id, period); period 0: killed
    std::vector<std::pair<uint32_t, uint32_t>> commands;    // (command, target node)
};

// A document (not logged in) whose tree the test builds by hand.
class DocSide {
public:
    DocSide() : doc(std::make_unique<CVelmoDoc>(CViewerProfile(home.File("velmo.ini")))), host(doc.get()) {}
    ~DocSide() { doc.reset(); }

    CTreeNode* Root() { return doc->GetRootNode(); }
    // n > 1: group 1 is the root.
    CTreeNode* Group(CTreeNode* parent, uint32_t n, const std::string& utf8Name) {
        return Add(parent, new CGroupNode(NODE_KIND_GROUP | n, 0, 0), utf8Name);
    }
    CTreeNode* Ups(CTreeNode* parent, uint32_t n, const std::string& utf8Name) {
        CTreeNode* node = Add(parent, new CUpsNode(0, NODE_KIND_UPS | n, 0), utf8Name);
        if (node) node->SetKind(AGENT_UPSMAN);
        return node;
    }
    // The UPS's live status word and values, as a poll reply delivers them.
    void SetValues(CTreeNode* ups, uint32_t status, const std::vector<uitest::Value>& values) {
        const std::vector<uint8_t> bytes = uitest::ValueBytes(values);
        size_t words = 0;
        ASSERT_NE(ups->GetVitalDataObject(), nullptr);
        ASSERT_TRUE(ups->GetVitalDataObject()->Parse(bytes.data(), bytes.size(), static_cast<uint32_t>(values.size()),
                                                     status, ups->GetUpsId(), 1000, Root(), words));
    }

    viewertest::ViewerHome home;
    std::unique_ptr<CVelmoDoc> doc;
    HostRecorder host;

private:
    CTreeNode* Add(CTreeNode* parent, CTreeNode* node, const std::string& utf8Name) {
        node->SetDisplayName(uitest::J(utf8Name));
        if (!parent->AddChild(node)) {
            delete node;
            ADD_FAILURE() << "node not added";
            return nullptr;
        }
        return node;
    }
};

// Runs the event loop until probe holds or boundMs passed.
template <class Probe>
bool WaitFor(Probe probe, int boundMs = 5000) {
    for (int waited = 0; waited < boundMs; waited += 10) {
        QApplication::processEvents();
        if (probe()) return true;
        QTest::qWait(10);
    }
    return probe();
}

}  // namespace viewtest
