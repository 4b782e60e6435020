/*
 * Runs short XML texts and two sample files through the parser and checks the result code, the
 * tree and the expanded attribute values. The helpers below each parse into a throwaway document
 * and hand back plain strings, so most cases shrink to one comparison. Expected names and texts of
 * the Shift_JIS sample are converted from UTF-8 to code page 932 first, because the tree holds
 * them as bytes of that code page. The last tests feed input that grows or nests without reason
 * and check that it is refused while modest input still passes.
 */
#include <gtest/gtest.h>

#include <string>

#include "collector/agents/KeldaDat.h"
#include "collector/agents/XmlDocument.h"
#include "platform/Cp932.h"

namespace {

// The closing slash is needed: file names are appended directly, and LoadResults passes this value
// itself as a folder.
const std::string kData = std::string(KELDA_TEST_DATA) + "/agents/";

std::string Manufacturer(const std::string& xml, int* result = nullptr) {
    XmlDocument doc;
    int r = doc.Parse(xml);
    if (result) *result = r;
    if (r != XML_OK || !doc.GetRoot()) return "<fail>";
    // The path starts below the root, so the root's own name is free: the cases here use r.
    XmlElement* e = doc.GetRoot()->FindPath("UPSAgent\\UPSMAN\\UPSManufacture");
    std::string name;
    if (!e || !e->GetAttribute("name", name)) return "<none>";
    return name;
}

// The value is pasted in unescaped, so it must already be valid inside double quotes.
std::string Chain(const std::string& attribute) {
    return "<r><UPSAgent><UPSMAN><UPSManufacture name=\"" + attribute +
           "\"/></UPSMAN></UPSAgent></r>";
}

// Value of attribute v of the root after expansion, with a DTD prefix.
bool Expand(const std::string& dtd, const std::string& value, std::string& out) {
    XmlDocument doc;
    std::string xml = "<!DOCTYPE r [" + dtd + "]><r v=\"" + value + "\"/>";
    if (doc.Parse(xml) != XML_OK) return false;
    // False therefore means either a refused document or an attribute that could not be delivered.
    // The root is used unchecked because XML_OK implies a root, which AcceptedAndRefusedDocuments
    // verifies.
    return doc.GetRoot()->GetAttribute("v", out);
}

TEST(KeldaDat, SampleFileGivesTheManufacturer) {
    // Filled beforehand to show that the call replaces old content rather than appending to it.
    std::string name = "stale";
    EXPECT_EQ(XML_OK, ReadKeldaManufacturer(kData + "kelda.dat", name));
    EXPECT_EQ("Kelda Denki", name);
}

TEST(KeldaDat, ShiftJisDocumentWithInternalSubset) {
    std::string name;
    ASSERT_EQ(XML_OK, ReadKeldaManufacturer(kData + "kelda_dtd.dat", name));
    EXPECT_EQ(plat::Utf8ToCp932("ケルダ電機"), name);

    XmlDocument doc;
    ASSERT_EQ(XML_OK, doc.Load(kData + "kelda_dtd.dat"));
    EXPECT_EQ(plat::Utf8ToCp932("ケルダ"), doc.GetRoot()->Name());
    // Must stop the test on failure, since index 2 is read next.
    ASSERT_EQ(3u, doc.Declaration().size());
    EXPECT_EQ("standalone", doc.Declaration()[2].first);
    EXPECT_EQ(1u, doc.Entities().count("maker"));
    EXPECT_EQ(0u, doc.Entities().count("logo"));  // external: not stored
    // Texts and the CDATA section of the note element; the reference between
    // them is passed over.
    XmlElement* note = doc.GetRoot()->FindPath(plat::Utf8ToCp932("備考"));
    ASSERT_NE(nullptr, note);
    std::string texts;
    // The bar after each text makes the borders visible: four separate nodes are expected, among
    // them a lone blank, and the CDATA node keeps its markers.
    for (const auto& child : note->Children())
        if (auto* t = dynamic_cast<XmlText*>(child.get())) texts += t->Text() + "|";
    EXPECT_EQ(plat::Utf8ToCp932("テキスト ") + "| |<![CDATA[<raw>]]>|" + plat::Utf8ToCp932(" 続き") + "|", texts);
}

TEST(KeldaDat, MissingPathOrAttributeGivesEmptyText) {
    EXPECT_EQ("X", Manufacturer(Chain("X")));
    std::string name = "stale";
    // A failed read must also clear the name, or a caller could take the old manufacturer for a
    // new one.
    EXPECT_EQ(XML_NOT_FOUND, ReadKeldaManufacturer(kData + "no-such.dat", name));
    EXPECT_EQ("", name);
    EXPECT_EQ("<none>", Manufacturer("<r><UPSAgent><UPSMAN><UPSManufacture/></UPSMAN></UPSAgent></r>"));
    // Only the first UPSAgent child is searched.
    EXPECT_EQ("<none>", Manufacturer("<r><UPSAgent/><UPSAgent><UPSMAN><UPSManufacture name=\"X\"/>"
                                     "</UPSMAN></UPSAgent></r>"));
}

TEST(XmlDocument, LoadResults) {
    XmlDocument doc;
    EXPECT_EQ(XML_NOT_FOUND, doc.Load(kData + "missing.xml"));
    // A path that exists but cannot be read as a file has its own result, distinct from a missing
    // one.
    EXPECT_EQ(XML_OPEN_FAILED, doc.Load(kData));  // a folder
    EXPECT_EQ(nullptr, doc.GetRoot());
}

TEST(XmlDocument, AcceptedAndRefusedDocuments) {
    struct Case {
        const char* xml;
        bool ok;
    } cases[] = {
        {"<?xml version=\"1.0\"?>", false},                   // declaration only
        {"", false},
        {"<r/>", true},
        {"<?xml version='1.0' encoding='Shift_JIS'?>\n<r></r>\ntrailing text", true},
        {"<r><a></b></r>", true},                              // end tag name not compared
        {"<r><?pi data?><UPSAgent/></r>", true},
        {"<r>a &amp; &#65; &#x41; b</r>", true},
        {"<r a='1' a='2'/>", true},
        {"<r", false},
        {"<r>", false},                                        // runs into the end of the text
        {"<r><!-- a -- b --></r>", false},
        {"<r a=1/>", false},
        {"<r a=\"<\"/>", false},
        {"<r a=\"&\"/>", false},
        {"<r a=\"&#;\"/>", false},
        {"<r a=\"1\"b=\"2\"/>", false},                        // no blank between attributes
        {"<r>&bad</r>", false},
        {"<r><![CDATA[x</r>", false},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?><r/>", false},
        {"<!DOCTYPE r [<!ELEMENT r (a|b,c)>]><r/>", false},     // mixed separators
        {"<!DOCTYPE r [<!ATTLIST r a BOGUS #IMPLIED>]><r/>", false},
        {"<!DOCTYPE r [<!ENTITY e 'v'>]><r/>", true},
        {"<!DOCTYPE r [<!ENTITY e 'v'>]>", false},
        {"<!DOCTYPE r PUBLIC \"-//x//y\" \"r.dtd\"><r/>", true},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        EXPECT_EQ(c.ok ? XML_OK : XML_PARSE_FAILED, doc.Parse(c.xml)) << c.xml;
        // A refused document must leave no half-built tree, even when the root tag was already
        // read, as in "<r>&bad</r>".
        EXPECT_EQ(c.ok, doc.GetRoot() != nullptr) << c.xml;
    }
}

TEST(XmlDocument, ZeroByteInsideTheTextEndsIt) {
    std::string xml = "<r>ab";
    // Added as a single character because a zero inside a literal would end the string there. The
    // parser sees only "<r>ab", an element without its end.
    xml += '\0';
    xml += "</r>";
    XmlDocument doc;
    EXPECT_EQ(XML_PARSE_FAILED, doc.Parse(xml));
}

TEST(XmlDocument, ProcessingInstructionInsideElementIsSkipped) {
    EXPECT_EQ("X", Manufacturer("<r><?note a?><UPSAgent><?x?><UPSMAN><UPSManufacture name=\"X\"/>"
                                "</UPSMAN></UPSAgent></r>"));
}

TEST(XmlDocument, FindPath) {
    XmlDocument doc;
    ASSERT_EQ(XML_OK, doc.Parse("<r><a><b id='1'/><b id='2'/></a><c/></r>"));
    XmlElement* root = doc.GetRoot();
    EXPECT_EQ(root, root->FindPath(""));
    // A trailing separator is tolerated, and of the two b elements the first one wins, hence id 1.
    XmlElement* b = root->FindPath("a\\b\\");
    ASSERT_NE(nullptr, b);
    std::string id;
    EXPECT_TRUE(b->GetAttribute("id", id));
    EXPECT_EQ("1", id);
    // c is a child of the root, not of a, so the search does not fall back to a higher level.
    EXPECT_EQ(nullptr, root->FindPath("a\\c"));
    EXPECT_EQ(nullptr, root->FindPath("A"));  // names compared byte for byte
    EXPECT_FALSE(b->GetAttribute("missing", id));
}

TEST(XmlDocument, ReferenceExpansion) {
    // 33088 is 0x8140, giving the bytes 81 and 40. In "&a;;" the entity yields "&a", which joins
    // the leftover semicolon into "&a;", a reference to itself that stays as written.
    struct Case {
        const char* dtd;
        const char* value;
        std::string expected;
    } cases[] = {
        {"", "&#65;", "A"},
        {"", "&#x41;&#x42;", "AB"},
        {"", "&#33088;", "\x81\x40"},          // two bytes, high first
        {"", "&#65281;", "&#65281;"},          // above 65280: as written
        {"", "&#99999999999999999999;", "&#99999999999999999999;"},
        {"", "&unknown;", "&unknown;"},
        {"", "&amp;lt;", "<"},                 // expansion output is scanned again
        {"", "&lt;&gt;&apos;&quot;", "<>'\""},
        {"<!ENTITY e 'v&#65;'>", "[&e;]", "[vA]"},
        {"<!ENTITY a '&b;&b;'><!ENTITY b 'x'>", "&a;", "xx"},
        // Self-reference, direct or through others, ends with the reference as written.
        {"<!ENTITY a 'x&a;y'>", "&a;", "x&a;y"},
        {"<!ENTITY a '1&b;'><!ENTITY b '2&a;'>", "&a;", "12&a;"},
        {"<!ENTITY a '&#38;a'>", "&a;;", "&a;"},
        {"<!ENTITY a 'first'><!ENTITY a 'second'>", "&a;", "first"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(Expand(c.dtd, c.value, out)) << c.value;
        EXPECT_EQ(c.expected, out) << c.dtd << " " << c.value;
    }
}

TEST(XmlDocument, ExpansionBombIsRefused) {
    std::string dtd = "<!ENTITY l0 'lol'>";
    // Every level repeats the one below ten times: l0 has 3 characters, l2 has 300, and l9 would
    // have 3,000,000,000.
    for (int i = 1; i <= 9; ++i) {
        std::string prev = "&l" + std::to_string(i - 1) + ";";
        std::string body;
        for (int k = 0; k < 10; ++k) body += prev;
        dtd += "<!ENTITY l" + std::to_string(i) + " '" + body + "'>";
    }
    std::string out;
    EXPECT_FALSE(Expand(dtd, "&l9;", out));
    // A modest expansion of the same entities still works.
    EXPECT_TRUE(Expand(dtd, "&l2;", out));
    EXPECT_EQ(300u, out.size());
}

TEST(XmlDocument, NestingDepthIsBounded) {
    auto nested = [](int depth) {
        std::string xml;
        for (int i = 0; i < depth; ++i) xml += "<a>";
        for (int i = 0; i < depth; ++i) xml += "</a>";
        return xml;
    };
    XmlDocument doc;
    // The limit itself is still accepted and one level more is refused. The 200000 levels check
    // that refusal comes early enough not to exhaust the stack.
    EXPECT_EQ(XML_OK, doc.Parse(nested(XML_MAX_DEPTH)));
    EXPECT_EQ(XML_PARSE_FAILED, doc.Parse(nested(XML_MAX_DEPTH + 1)));
    EXPECT_EQ(XML_PARSE_FAILED, doc.Parse(nested(200000)));

    // The element tree is flat here. The depth lies in the content model of the DTD, which needs a
    // bound of its own.
    std::string groups = "<!DOCTYPE r [<!ELEMENT r " + std::string(100000, '(') + "a" +
                         std::string(100000, ')') + ">]><r/>";
    EXPECT_EQ(XML_PARSE_FAILED, doc.Parse(groups));
}

}  // namespace
