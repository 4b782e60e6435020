// What the control tests share: texts in Shift_JIS, a configuration tree as
// the document builds it (with live data poured in as a poll reply would),
// and a user's clicks.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PollValues.h"
#include "common/AgentKinds.h"
#include "common/StatusBits.h"
#include "platform/Cp932.h"
#include "viewer/document/TreeNode.h"
#include "viewer/document/VitalDataCache.h"

namespace uitest {

// UTF-8 source text as the document holds it.
inline std::string J(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }
inline QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

class NodeTree {
public:
    NodeTree() {
        root.SetVitalDataCache(&cache);
        cache.SetRoot(&root);
        root.SetDisplayName(J("全体"));
    }

    CTreeNode* Group(CTreeNode* parent, uint32_t id, const std::string& utf8Name) {
        return Add(parent, new CGroupNode(id, 0, 0), utf8Name);
    }
    CTreeNode* Ups(CTreeNode* parent, uint32_t id, const std::string& utf8Name, int32_t kind = AGENT_UPSMAN) {
        CTreeNode* node = Add(parent, new CUpsNode(0, id, 0), utf8Name);
        node->SetKind(kind);
        return node;
    }
    CTreeNode* Pc(CTreeNode* parent, uint32_t id, const std::string& utf8Name) {
        return Add(parent, new CPcNode(0, 0, id), utf8Name);
    }

    // The UPS's live status word and values, as a poll reply delivers them.
    void SetValues(CTreeNode* ups, uint32_t status, const std::vector<Value>& values) {
        const std::vector<uint8_t> bytes = ValueBytes(values);
        size_t words = 0;
        ASSERT_NE(ups->GetVitalDataObject(), nullptr);
        ASSERT_TRUE(ups->GetVitalDataObject()->Parse(bytes.data(), bytes.size(), static_cast<uint32_t>(values.size()),
                                                     status, ups->GetUpsId(), 1000, &root, words));
    }

    CVitalDataCache cache;
    CGroupNode root{ROOT_GROUP_ID, 0, 0};

private:
    CTreeNode* Add(CTreeNode* parent, CTreeNode* node, const std::string& utf8Name) {
        node->SetDisplayName(J(utf8Name));
        if (!parent->AddChild(node)) {
            delete node;
            ADD_FAILURE() << "node not added";
            return nullptr;
        }
        return node;
    }
};

// The colour of one pixel of a widget as shown.
inline QColor PixelAt(QWidget* widget, const QPoint& at) {
    return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
}

}  // namespace uitest
