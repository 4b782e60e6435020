// The document's text lookups for the dialog tests: a small definition file
// in memory and result texts made from the code.
#pragma once

#include <string>
#include <vector>

#include "platform/Cp932.h"
#include "viewer/dialogs/DocumentTexts.h"

namespace dlgtest {

// Serves the lookups straight from two public lists, agents and pcKinds, which a test can change
// before or while a dialog uses them. The getters by number count from 1, while the getters by
// kind return the first readable entry with that kind. Names are kept as UTF-8 and converted to
// CP932 on the way out.
class FakeDocumentTexts : public DocumentTexts {
public:
    struct Kind {
        std::string name;  // UTF-8; empty: an entry that can't be read
        int kind = 0;
        int offered = 1;
    };

    int GetAgentTypeCount() const override { return static_cast<int>(agents.size()); }
    bool GetAgentType(int n, std::string& name, int& kind) const override {
        // Entry n is element n - 1: with the four default agents, 1 to 4 are valid, while 0 and 5
        // return false and leave name and kind untouched.
        if (n < 1 || n > GetAgentTypeCount() || agents[static_cast<size_t>(n - 1)].name.empty()) return false;
        name = plat::Utf8ToCp932(agents[static_cast<size_t>(n - 1)].name);
        kind = agents[static_cast<size_t>(n - 1)].kind;
        return true;
    }
    bool GetAgentTypeName(int kind, std::string& name) const override {
        // An unknown kind leaves an empty name, unlike GetPcKindName, which then fills in "不明" but
        // also returns false.
        name.clear();
        for (const Kind& k : agents)
            if (k.kind == kind && !k.name.empty()) {
                name = plat::Utf8ToCp932(k.name);
                return true;
            }
        return false;
    }
    int GetPcKindCount() const override { return static_cast<int>(pcKinds.size()); }
    bool GetPcKind(int n, std::string& name, int& kind, int& offered) const override {
        if (n < 1 || n > GetPcKindCount() || pcKinds[static_cast<size_t>(n - 1)].name.empty()) return false;
        const Kind& k = pcKinds[static_cast<size_t>(n - 1)];
        name = plat::Utf8ToCp932(k.name);
        kind = k.kind;
        offered = k.offered;
        return true;
    }
    bool GetPcKindName(int kind, std::string& name) const override {
        for (const Kind& k : pcKinds)
            if (k.kind == kind && !k.name.empty()) {
                name = plat::Utf8ToCp932(k.name);
                return true;
            }
        name = plat::Utf8ToCp932("不明");
        return false;
    }
    std::string GetErrorText(int32_t code) const override {
        // The number keeps its sign, so -5 gives "エラー-5".
        return plat::Utf8ToCp932("エラー" + std::to_string(code));
    }

    std::vector<Kind> agents{{"UPSMAN", 1}, {"SNMP(拡張)", 2}, {"SNMP(標準)", 3}, {"SNMP(318)", 4}};
    std::vector<Kind> pcKinds;
};

}  // namespace dlgtest
