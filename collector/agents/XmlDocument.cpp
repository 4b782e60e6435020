/*
 * Reads an XML file or text into a tree of elements and text nodes, working on CP932 bytes rather
 * than Unicode. Loading reads the whole file and hands it to the parser, which moves one position
 * through the text and writes straight into the document; a malformed construct clears the
 * document again. Attribute values and entity texts are kept as written, with references only
 * checked for form. They are expanded when an attribute is read, under limits on the number of
 * replacements and on the size. Elements point back to their document for this, so the document
 * must outlive their use.
 */
#include "collector/agents/XmlDocument.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>

#include "platform/Cp932.h"

namespace {

// Second byte of a two-byte CP932 character. The range overlaps ASCII letters and signs such as
// '[', ']' and '|', so a pair has to be consumed as one unit or its second half could be taken for
// markup.
bool IsTrailByte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(unsigned char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The four blanks of XML; a form feed or vertical tab is not one of them.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Length of the name that starts at text[pos], 0 when none does.
size_t NameLength(std::string_view text, size_t pos) {
    // Two-byte characters count as name characters in every position, the first included. Digits,
    // '.' and '-' count only after the first character, so "a-1" has length 3 and "1a" has length
    // 0.
    size_t i = pos;
    bool first = true;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (plat::IsCp932LeadByte(c) && i + 1 < text.size() &&
            IsTrailByte(static_cast<unsigned char>(text[i + 1]))) {
            i += 2;
        } else if (IsAsciiLetter(c) || c == '_' || c == ':' ||
                   (!first && (IsDigit(c) || c == '.' || c == '-'))) {
            ++i;
        } else {
            break;
        }
        first = false;
    }
    return i - pos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recursive-descent parser. Every function returns false when the construct
// is malformed; the document then fails as a whole.

class XmlParser {
public:
    // The parser holds only a view of the text, which must stay alive while it runs; whatever the
    // document keeps is copied into strings.
    XmlParser(XmlDocument& doc, std::string_view text) : m_doc(doc), m_text(text) {}

    bool ParseDocument();

private:
    // Byte at pos + offset, 0 past the end (the loaded text is followed by zeros).
    unsigned char Peek(size_t offset = 0) const {
        size_t at = m_pos + offset;
        // The 0 past the end matches no quote, blank or accepted character, which is what ends the
        // scanning loops on truncated text without bounds tests of their own.
        return at < m_text.size() ? static_cast<unsigned char>(m_text[at]) : 0;
    }
    bool StartsWith(std::string_view s) const {
        // The position test comes first because substr throws when the start lies beyond the end.
        return m_pos <= m_text.size() && m_text.substr(m_pos).substr(0, s.size()) == s;
    }
    bool Take(std::string_view s) {
        // On a mismatch the position stays put, so callers can try one alternative after another.
        if (!StartsWith(s)) return false;
        m_pos += s.size();
        return true;
    }
    // Bytes of the character at pos (1 or 2), 0 when the byte is no character.
    size_t CharLength() const {
        // Callers advance by this length, so the second byte of a pair is never examined on its
        // own. Control characters other than tab, line feed and carriage return give 0, as does a
        // lead byte without a valid trail byte; bytes 0xA1 to 0xDF are the single-byte katakana.
        unsigned char c = Peek();
        if (c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7F)) return 1;
        if (plat::IsCp932LeadByte(c) && IsTrailByte(Peek(1))) return 2;
        if (c >= 0xA1 && c <= 0xDF) return 1;
        return 0;
    }
    size_t SkipBlanks() {
        size_t n = 0;
        while (IsBlank(Peek())) {
            ++m_pos;
            ++n;
        }
        return n;
    }
    bool RequireBlanks() { return SkipBlanks() > 0; }
    bool TakeName(std::string* name = nullptr) {
        size_t n = NameLength(m_text, m_pos);
        if (n == 0) return false;
        if (name) *name = std::string(m_text.substr(m_pos, n));
        m_pos += n;
        return true;
    }
    bool TakeEq() {
        SkipBlanks();
        if (!Take("=")) return false;
        SkipBlanks();
        return true;
    }
    // A keyword that is not the start of a longer name.
    bool TakeKeyword(std::string_view word) {
        if (!StartsWith(word)) return false;
        // Matching "ID" against "IDREF" would succeed on the first two bytes; the 'R' behind them
        // shows a longer word, so the position is put back and the caller can try the next
        // keyword.
        size_t save = m_pos;
        m_pos += word.size();
        unsigned char c = Peek();
        if (IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '-' || c == '_' || c == ':') {
            m_pos = save;
            return false;
        }
        return true;
    }

    bool ParseXmlDecl();
    bool ParseQuoted(std::string& value, bool (*accept)(unsigned char));
    bool ParseMisc();
    bool ParseComment(std::string* raw = nullptr);
    bool ParsePI();
    bool ParseDoctype();
    bool ParseExternalId(bool publicIdAlone);
    bool ParseSystemLiteral();
    bool ParsePubidLiteral();
    bool ParseInternalSubset();
    bool ParseElementDecl();
    bool ParseContentGroup(int depth);
    bool ParseContentParticle(int depth);
    bool ParseAttlistDecl();
    bool ParseEntityDecl();
    bool ParseNotationDecl();
    bool ParsePEReference();
    bool ParseEntityValue(std::string& value);
    bool ParseReference();
    bool ParseAttValue(std::string& value);
    bool ParseElement(XmlElement* parent, int depth);
    bool ParseContent(XmlElement* element, int depth);
    bool ParseCData(std::string& raw);

    XmlDocument& m_doc;
    std::string_view m_text;
    size_t m_pos = 0;
};

bool XmlParser::ParseDocument() {
    // The blank is tested so that an instruction such as "<?xml-stylesheet ...?>" is left to
    // ParseMisc.
    if (StartsWith("<?xml") && IsBlank(Peek(5))) {
        if (!ParseXmlDecl()) return false;
    }
    if (!ParseMisc()) return false;
    if (StartsWith("<!DOCTYPE")) {
        if (!ParseDoctype()) return false;
        if (!ParseMisc()) return false;
    }
    if (Peek() != '<') return false;
    // Everything before the root element is kept word for word: declaration, comments,
    // instructions and document type.
    m_doc.m_prolog = std::string(m_text.substr(0, m_pos));
    // The root is depth 1, and a null parent makes ParseElement create it in the document.
    if (!ParseElement(nullptr, 1)) return false;
    // Comments, processing instructions and blanks may follow; anything else
    // after the root element is ignored.
    ParseMisc();
    m_doc.m_current = nullptr;
    return true;
}

bool XmlParser::ParseQuoted(std::string& value, bool (*accept)(unsigned char)) {
    unsigned char quote = Peek();
    if (quote != '"' && quote != '\'') return false;
    ++m_pos;
    size_t start = m_pos;
    while (Peek() != quote) {
        // Besides refusing foreign characters, this ends an unclosed value, because the accept
        // functions refuse the 0 past the end.
        if (!accept(Peek())) return false;
        ++m_pos;
    }
    value = std::string(m_text.substr(start, m_pos - start));
    ++m_pos;
    // An empty value fails, which lets ParseXmlDecl look at value[0] without a test.
    return !value.empty();
}

bool XmlParser::ParseXmlDecl() {
    m_pos += 5;  // "<?xml"
    auto versionChar = [](unsigned char c) {
        return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == ':' || c == '-';
    };
    auto encodingChar = [](unsigned char c) {
        return IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '_' || c == '-';
    };
    auto yesNoChar = [](unsigned char c) { return IsAsciiLetter(c); };
    std::string value;
    if (!RequireBlanks() || !Take("version") || !TakeEq() || !ParseQuoted(value, versionChar)) return false;
    m_doc.m_declaration.emplace_back("version", value);

    // Encoding and standalone are optional but ordered. When one is missing the position goes back
    // before the blanks, because the next test needs at least one blank of its own; without that,
    // a declaration with only version and standalone would fail.
    size_t save = m_pos;
    if (SkipBlanks() > 0 && Take("encoding")) {
        if (!TakeEq() || !ParseQuoted(value, encodingChar) || !IsAsciiLetter(value[0])) return false;
        m_doc.m_declaration.emplace_back("encoding", value);
    } else {
        m_pos = save;
    }
    save = m_pos;
    if (SkipBlanks() > 0 && Take("standalone")) {
        if (!TakeEq() || !ParseQuoted(value, yesNoChar) || (value != "yes" && value != "no")) return false;
        m_doc.m_declaration.emplace_back("standalone", value);
    } else {
        m_pos = save;
    }
    SkipBlanks();
    return Take("?>");
}

bool XmlParser::ParseMisc() {
    for (;;) {
        // Skipped blanks restart the loop; it ends at the first thing that is no blank, comment or
        // instruction, and the caller decides whether that may stand there.
        if (SkipBlanks() > 0) continue;
        if (StartsWith("<!--")) {
            if (!ParseComment()) return false;
        } else if (StartsWith("<?")) {
            if (!ParsePI()) return false;
        } else {
            return true;
        }
    }
}

// With raw given, the comment is handed back including its delimiters.
bool XmlParser::ParseComment(std::string* raw) {
    size_t start = m_pos;
    m_pos += 4;  // "<!--"
    for (;;) {
        if (StartsWith("-->")) {
            m_pos += 3;
            if (raw) *raw = std::string(m_text.substr(start, m_pos - start));
            return true;
        }
        // Two hyphens may appear only as part of the end mark, so a comment closed with "--->"
        // fails as well.
        if (StartsWith("--")) return false;
        size_t n = CharLength();
        if (n == 0) return false;
        m_pos += n;
    }
}

bool XmlParser::ParsePI() {
    m_pos += 2;  // "<?"
    if (!TakeName()) return false;
    // An instruction may consist of its target alone; otherwise a blank must separate the target
    // from its data.
    if (Take("?>")) return true;
    if (!RequireBlanks()) return false;
    for (;;) {
        if (Take("?>")) return true;
        size_t n = CharLength();
        if (n == 0) return false;
        m_pos += n;
    }
}

bool XmlParser::ParseSystemLiteral() {
    unsigned char quote = Peek();
    if (quote != '"' && quote != '\'') return false;
    ++m_pos;
    // No escapes exist here: the literal runs to the next quote of the same kind, and the other
    // kind may appear inside it.
    while (Peek() != quote) {
        size_t n = CharLength();
        if (n == 0) return false;
        m_pos += n;
    }
    ++m_pos;
    return true;
}

bool XmlParser::ParsePubidLiteral() {
    unsigned char quote = Peek();
    if (quote != '"' && quote != '\'') return false;
    ++m_pos;
    static const char kPubid[] = " \r\n-'()+,./:=?;!*#@$_%";
    while (Peek() != quote) {
        unsigned char c = Peek();
        // The zero test is needed because strchr also finds the terminating zero of the list, and
        // the end of the text would then pass as a valid character.
        if (!(IsAsciiLetter(c) || IsDigit(c) || (c != 0 && std::strchr(kPubid, c) != nullptr))) return false;
        ++m_pos;
    }
    ++m_pos;
    return true;
}

// A public identifier is normally followed by a system literal. Only a notation may leave that
// out, which its caller allows through publicIdAlone.
bool XmlParser::ParseExternalId(bool publicIdAlone) {
    if (TakeKeyword("SYSTEM")) return RequireBlanks() && ParseSystemLiteral();
    if (!TakeKeyword("PUBLIC")) return false;
    if (!RequireBlanks() || !ParsePubidLiteral()) return false;
    size_t save = m_pos;
    if (SkipBlanks() > 0 && (Peek() == '"' || Peek() == '\'')) return ParseSystemLiteral();
    // No literal follows, so the blanks are given back to the caller.
    m_pos = save;
    return publicIdAlone;
}

bool XmlParser::ParseDoctype() {
    m_pos += 9;  // "<!DOCTYPE"
    if (!RequireBlanks() || !TakeName()) return false;
    size_t save = m_pos;
    // The keywords are only looked at here; ParseExternalId consumes them and checks that they end
    // there.
    if (SkipBlanks() > 0 && (StartsWith("SYSTEM") || StartsWith("PUBLIC"))) {
        if (!ParseExternalId(false)) return false;
    } else {
        m_pos = save;
    }
    SkipBlanks();
    if (Take("[")) {
        if (!ParseInternalSubset()) return false;
        if (!Take("]")) return false;
        SkipBlanks();
    }
    return Take(">");
}

// Stops at the closing bracket without consuming it, since ParseDoctype takes it. At the end of
// the text no branch matches, so an unclosed subset fails.
bool XmlParser::ParseInternalSubset() {
    for (;;) {
        SkipBlanks();
        bool ok;
        if (Peek() == ']') return true;
        if (StartsWith("<!ELEMENT")) ok = ParseElementDecl();
        else if (StartsWith("<!ATTLIST")) ok = ParseAttlistDecl();
        else if (StartsWith("<!ENTITY")) ok = ParseEntityDecl();
        else if (StartsWith("<!NOTATION")) ok = ParseNotationDecl();
        else if (StartsWith("<!--")) ok = ParseComment();
        else if (StartsWith("<?")) ok = ParsePI();
        else if (Peek() == '%') ok = ParsePEReference();
        else return false;
        if (!ok) return false;
    }
}

// Only the form "%name;" is checked; nothing is inserted in its place.
bool XmlParser::ParsePEReference() {
    ++m_pos;  // '%'
    return TakeName() && Take(";");
}

// The content model is checked for form and then forgotten, so elements are not validated against
// it.
bool XmlParser::ParseElementDecl() {
    m_pos += 9;  // "<!ELEMENT"
    if (!RequireBlanks() || !TakeName() || !RequireBlanks()) return false;
    if (!TakeKeyword("EMPTY") && !TakeKeyword("ANY")) {
        if (!ParseContentGroup(1)) return false;
    }
    SkipBlanks();
    return Take(">");
}

// '(' ... ')' of a content model, mixed or children, with its repetition mark.
bool XmlParser::ParseContentGroup(int depth) {
    // Groups nest by recursion through ParseContentParticle; the depth limit keeps a long run of
    // "(" from exhausting the stack.
    if (depth > XML_MAX_DEPTH || !Take("(")) return false;
    SkipBlanks();
    if (Take("#PCDATA")) {
        bool names = false;
        for (;;) {
            SkipBlanks();
            if (Take(")")) break;
            if (!Take("|")) return false;
            SkipBlanks();
            if (!TakeName()) return false;
            names = true;
        }
        // With element names in the mixed list the star is compulsory, as in "(#PCDATA|a)*"; for
        // "(#PCDATA)" alone it is optional.
        if (names) return Take("*");
        Take("*");
        return true;
    }
    if (!ParseContentParticle(depth)) return false;
    char separator = 0;
    for (;;) {
        SkipBlanks();
        if (Take(")")) break;
        char c = static_cast<char>(Peek());
        if (c != '|' && c != ',') return false;
        // The first separator settles the kind of the group, so "(a,b,c)" and "(a|b|c)" pass while
        // "(a,b|c)" fails.
        if (separator != 0 && c != separator) return false;
        separator = c;
        ++m_pos;
        SkipBlanks();
        if (!ParseContentParticle(depth)) return false;
    }
    if (Peek() == '?' || Peek() == '*' || Peek() == '+') ++m_pos;
    return true;
}

bool XmlParser::ParseContentParticle(int depth) {
    if (Peek() == '(') return ParseContentGroup(depth + 1);
    if (!TakeName()) return false;
    if (Peek() == '?' || Peek() == '*' || Peek() == '+') ++m_pos;
    return true;
}

// Checks attribute declarations without keeping anything: types are not enforced, and default
// values do not appear on elements that omit the attribute.
bool XmlParser::ParseAttlistDecl() {
    m_pos += 9;  // "<!ATTLIST"
    if (!RequireBlanks() || !TakeName()) return false;
    for (;;) {
        size_t blanks = SkipBlanks();
        if (Take(">")) return true;
        // The blank count was taken before the test for ">", since blanks are optional before the
        // end mark but required before another attribute.
        if (blanks == 0 || !TakeName() || !RequireBlanks()) return false;
        // Attribute type.
        static const char* const kTypes[] = {"CDATA",    "IDREFS",  "IDREF",    "ID",
                                             "ENTITIES", "ENTITY",  "NMTOKENS", "NMTOKEN"};
        bool typed = false;
        for (const char* t : kTypes) {
            if (TakeKeyword(t)) {
                typed = true;
                break;
            }
        }
        if (!typed) {
            bool notation = TakeKeyword("NOTATION");
            if (notation && !RequireBlanks()) return false;
            if (!Take("(")) return false;
            // The first pass goes directly to an item, so an empty list "()" fails. Later passes
            // need either the closing parenthesis or a bar followed by another item.
            for (bool first = true;; first = false) {
                SkipBlanks();
                if (!first) {
                    if (Take(")")) break;
                    if (!Take("|")) return false;
                    SkipBlanks();
                }
                if (notation) {
                    // Notation lists hold names, whereas enumerated values may also begin with a
                    // digit, '.' or '-'.
                    if (!TakeName()) return false;
                } else {
                    // Name token: one or more name characters.
                    size_t start = m_pos;
                    while (true) {
                        unsigned char c = Peek();
                        if (plat::IsCp932LeadByte(c) && IsTrailByte(Peek(1))) m_pos += 2;
                        else if (IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '-' || c == '_' || c == ':') ++m_pos;
                        else break;
                    }
                    if (m_pos == start) return false;
                }
            }
        }
        if (!RequireBlanks()) return false;
        // Default.
        if (TakeKeyword("#REQUIRED") || TakeKeyword("#IMPLIED")) continue;
        // A fixed value needs a blank after the keyword; without the keyword the default value
        // follows at once.
        if (TakeKeyword("#FIXED") && !RequireBlanks()) return false;
        std::string value;
        if (!ParseAttValue(value)) return false;
    }
}

// Returns the text between the quotes unexpanded. References are only checked for form, so an
// entity may mention one that is declared later.
bool XmlParser::ParseEntityValue(std::string& value) {
    unsigned char quote = Peek();
    if (quote != '"' && quote != '\'') return false;
    ++m_pos;
    size_t start = m_pos;
    while (Peek() != quote) {
        if (Peek() == '%') {
            if (!ParsePEReference()) return false;
        } else if (Peek() == '&') {
            if (!ParseReference()) return false;
        } else {
            size_t n = CharLength();
            if (n == 0) return false;
            m_pos += n;
        }
    }
    value = std::string(m_text.substr(start, m_pos - start));
    ++m_pos;
    return true;
}

// Only general entities with a quoted value are stored. Parameter entities and external ones are
// checked and dropped, so a reference to an external entity finds no replacement and stays as
// written.
bool XmlParser::ParseEntityDecl() {
    m_pos += 8;  // "<!ENTITY"
    if (!RequireBlanks()) return false;
    bool parameter = false;
    if (Take("%")) {
        parameter = true;
        if (!RequireBlanks()) return false;
    }
    std::string name;
    if (!TakeName(&name) || !RequireBlanks()) return false;
    if (Peek() == '"' || Peek() == '\'') {
        std::string value;
        if (!ParseEntityValue(value)) return false;
        // The first declaration of a name is binding.
        if (!parameter) m_doc.m_entities.emplace(name, value);
    } else {
        if (!ParseExternalId(false)) return false;
        if (!parameter) {
            // NDATA is optional; when it is absent the position returns to the end of the external
            // identifier.
            size_t save = m_pos;
            if (SkipBlanks() > 0 && TakeKeyword("NDATA")) {
                if (!RequireBlanks() || !TakeName()) return false;
            } else {
                m_pos = save;
            }
        }
    }
    SkipBlanks();
    return Take(">");
}

bool XmlParser::ParseNotationDecl() {
    m_pos += 10;  // "<!NOTATION"
    if (!RequireBlanks() || !TakeName() || !RequireBlanks()) return false;
    // True lets the notation have a public identifier without a system literal.
    if (!ParseExternalId(true)) return false;
    SkipBlanks();
    return Take(">");
}

bool XmlParser::ParseReference() {
    ++m_pos;  // '&'
    // The hexadecimal prefix has to be tried first, because "#" alone would match it too and then
    // fail at the 'x'.
    if (Take("#x")) {
        if (!IsHexDigit(Peek())) return false;
        while (IsHexDigit(Peek())) ++m_pos;
        return Take(";");
    }
    if (Take("#")) {
        if (!IsDigit(Peek())) return false;
        while (IsDigit(Peek())) ++m_pos;
        return Take(";");
    }
    // Whether the entity exists is not asked here; an unknown name still parses.
    return TakeName() && Take(";");
}

bool XmlParser::ParseAttValue(std::string& value) {
    unsigned char quote = Peek();
    if (quote != '"' && quote != '\'') return false;
    ++m_pos;
    size_t start = m_pos;
    while (Peek() != quote) {
        unsigned char c = Peek();
        // A literal '<' is not allowed in an attribute value; it has to be written as a reference.
        if (c == '<') return false;
        if (c == '&') {
            if (!ParseReference()) return false;
            continue;
        }
        size_t n = CharLength();
        if (n == 0) return false;
        m_pos += n;
    }
    // The value is kept with its references; GetAttribute expands them.
    value = std::string(m_text.substr(start, m_pos - start));
    ++m_pos;
    return true;
}

bool XmlParser::ParseElement(XmlElement* parent, int depth) {
    // Each nested element costs two stack frames, ParseElement and ParseContent, so the depth
    // limit bounds the recursion.
    if (depth > XML_MAX_DEPTH) return false;
    if (!Take("<")) return false;
    std::string name;
    if (!TakeName(&name)) return false;
    XmlElement* element;
    if (parent) {
        // The element joins the tree before its attributes and content are parsed. A failure
        // further on therefore leaves a partial tree, which Parse clears.
        element = parent->AddElement(name);
    } else {
        m_doc.m_root = std::make_unique<XmlElement>(&m_doc, nullptr, name);
        element = m_doc.m_root.get();
    }
    m_doc.m_current = element;
    for (;;) {
        size_t blanks = SkipBlanks();
        if (Take("/>")) break;
        if (Take(">")) {
            if (!ParseContent(element, depth)) return false;
            break;
        }
        // Attributes need a blank in front, so a="1"b="2" fails at the b.
        if (blanks == 0) return false;
        std::string attribute, value;
        if (!TakeName(&attribute) || !TakeEq() || !ParseAttValue(value)) return false;
        // A repeated attribute is no error; the later value replaces the earlier one.
        element->SetAttribute(std::move(attribute), std::move(value));
    }
    m_doc.m_current = parent;
    return true;
}

bool XmlParser::ParseCData(std::string& raw) {
    size_t start = m_pos;
    // The section is returned with its delimiters. Moving on by whole characters matters here
    // because a trail byte can equal ']' and must not count towards the end mark.
    m_pos += 9;  // "<![CDATA["
    for (;;) {
        if (Take("]]>")) {
            raw = std::string(m_text.substr(start, m_pos - start));
            return true;
        }
        size_t n = CharLength();
        if (n == 0) return false;
        m_pos += n;
    }
}

bool XmlParser::ParseContent(XmlElement* element, int depth) {
    for (;;) {
        // The order of the tests matters: end tag, comment, CDATA and instruction all begin with
        // '<' and must be ruled out before that sign is taken for a child element.
        if (Take("</")) {
            // The end tag's name is not compared with the start tag's.
            if (!TakeName()) return false;
            SkipBlanks();
            return Take(">");
        }
        if (StartsWith("<!--")) {
            std::string raw;
            if (!ParseComment(&raw)) return false;
            // Comments and CDATA sections become text nodes that still carry their markup, while
            // instructions leave no node.
            element->AddText(std::move(raw));
        } else if (StartsWith("<![CDATA[")) {
            std::string raw;
            if (!ParseCData(raw)) return false;
            element->AddText(std::move(raw));
        } else if (StartsWith("<?")) {
            if (!ParsePI()) return false;
        } else if (Peek() == '<') {
            if (!ParseElement(element, depth + 1)) return false;
            m_doc.m_current = element;
        } else if (Peek() == '&') {
            if (!ParseReference()) return false;
        } else {
            size_t start = m_pos;
            // The branches above have excluded '<' and '&', so the run holds at least one
            // character. Text made up only of blanks becomes a node as well.
            while (Peek() != '<' && Peek() != '&') {
                size_t n = CharLength();
                if (n == 0) return false;  // also the zeros after the text
                m_pos += n;
            }
            element->AddText(std::string(m_text.substr(start, m_pos - start)));
        }
    }
}

// ---------------------------------------------------------------------------

XmlElement* XmlElement::FindPath(const std::string& path) {
    // Walks down one level per step and takes the first child with the step's name, without going
    // back. If the first "a" has no "b" but a second one does, the path a\b gives null. An empty
    // path gives this element itself.
    XmlElement* at = this;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t sep = path.find('\\', pos);
        std::string step = path.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
        // A separator at the end of the path adds no step, whereas a doubled one gives an empty
        // step that matches no parsed element and ends in null.
        pos = sep == std::string::npos ? path.size() : sep + 1;
        XmlElement* next = nullptr;
        for (const auto& child : at->m_children) {
            XmlElement* e = child->AsElement();
            if (e && e->m_name == step) {
                next = e;
                break;
            }
        }
        if (!next) return nullptr;
        at = next;
    }
    return at;
}

// False means either that the attribute is missing or that its expansion went over a limit; value
// is left unchanged in both cases. The stored text is expanded anew on each call.
bool XmlElement::GetAttribute(const std::string& name, std::string& value) const {
    auto it = m_attributes.find(name);
    if (it == m_attributes.end()) return false;
    return m_document->ExpandReferences(it->second, value);
}

XmlElement* XmlElement::AddElement(std::string name) {
    auto element = std::make_unique<XmlElement>(m_document, this, std::move(name));
    // The pointer is taken before ownership moves to the child list. It stays valid when the list
    // grows, because only the owning pointers move and not the element.
    XmlElement* raw = element.get();
    m_children.push_back(std::move(element));
    return raw;
}

void XmlElement::AddText(std::string text) {
    m_children.push_back(std::make_unique<XmlText>(std::move(text)));
}

void XmlElement::SetAttribute(std::string name, std::string value) {
    m_attributes[std::move(name)] = std::move(value);
}

// ---------------------------------------------------------------------------

XmlDocument::XmlDocument() {
    // These names are looked up before the declared ones, so a document cannot redefine them, and
    // Clear leaves them in place.
    m_predefined = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"apos", "'"}, {"quot", "\""}};
}

XmlDocument::~XmlDocument() = default;

// Pointers to elements obtained earlier become invalid here, and also through Parse and Load,
// which both begin with this call.
void XmlDocument::Clear() {
    m_declaration.clear();
    m_prolog.clear();
    m_entities.clear();
    m_root.reset();
    m_current = nullptr;
}

int XmlDocument::Parse(const std::string& text) {
    Clear();
    XmlParser parser(*this, text);
    if (!parser.ParseDocument()) {
        // The parser may have filled in declaration, entities and part of the tree before it
        // failed; the caller gets an empty document instead.
        Clear();
        return XML_PARSE_FAILED;
    }
    return XML_OK;
}

int XmlDocument::Load(const std::string& path) {
    Clear();
    std::error_code ec;
    // The error_code form reports trouble through the status instead of throwing.
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return XML_NOT_FOUND;
    // A directory or device exists but is reported as an open failure, before any attempt to open
    // it.
    if (!std::filesystem::is_regular_file(status)) return XML_OPEN_FAILED;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return XML_OPEN_FAILED;
    long size = -1;
    // The size stays -1 when seeking fails, and ftell returns -1 on its own failure, so one test
    // covers both.
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return XML_READ_FAILED;
    }
    std::string text;
    // The buffer takes the whole file at once; if that allocation fails, the file is closed before
    // the error is returned.
    try {
        text.assign(static_cast<size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        return XML_NO_MEMORY;
    }
    // An empty file skips the read and goes on to Parse, which fails because no root element is
    // found.
    size_t got = size > 0 ? std::fread(text.data(), 1, text.size(), file) : 0;
    // A short read counts as a failure even without a stream error, for instance when the file
    // shrank after its size was taken.
    bool failed = got != text.size() || std::ferror(file);
    std::fclose(file);
    if (failed) return XML_READ_FAILED;
    return Parse(text);
}

// On an unknown name value is not touched, and the caller leaves the reference as written.
bool XmlDocument::LookupEntity(const std::string& name, std::string& value) const {
    auto it = m_predefined.find(name);
    if (it == m_predefined.end()) {
        it = m_entities.find(name);
        if (it == m_entities.end()) return false;
    }
    value = it->second;
    return true;
}

bool XmlDocument::ExpandReferences(const std::string& raw, std::string& expanded) const {
    // The value is scanned from the start; each reference is replaced and the
    // scan goes on at the start of the inserted text. An entity's own text is
    // remembered while the scan is inside it, and a reference to an entity
    // that is being expanded is left as written, so self-reference ends.
    struct Active {
        std::string name;
        size_t end;  // the scan is inside while position < end
    };
    std::string s = raw;
    std::vector<Active> active;
    size_t replacements = 0;
    size_t i = 0;
    // With a declared as "x&b;" and b as "y", "&a;" first becomes "x&b;" and then "xy". The
    // position moves only past ordinary characters and references left as written, so inserted
    // text is scanned too.
    while (i < s.size()) {
        while (!active.empty() && active.back().end <= i) active.pop_back();
        if (s[i] != '&') {
            ++i;
            continue;
        }
        // Parse the reference at i.
        size_t j = i + 1;
        std::string replacement;
        std::string entity;
        bool replace = false;
        if (j < s.size() && s[j] == '#') {
            bool hex = j + 1 < s.size() && s[j + 1] == 'x';
            size_t k = j + (hex ? 2 : 1);
            size_t digitsStart = k;
            unsigned long value = 0;
            bool large = false;
            while (k < s.size() && (hex ? IsHexDigit(s[k]) : IsDigit(s[k]))) {
                // Setting bit 0x20 turns capitals into small letters, so 'F' and 'f' both give 15.
                unsigned d = IsDigit(s[k]) ? s[k] - '0' : (s[k] | 0x20) - 'a' + 10;
                value = value * (hex ? 16 : 10) + d;
                // Clamping keeps a long row of digits from overflowing the number; the flag
                // remembers that the true value was larger.
                if (value > 0xFFFFFF) {
                    large = true;
                    value = 0xFFFFFF;
                }
                ++k;
            }
            // Without digits or the closing semicolon the '&' is an ordinary character, and the
            // scan goes on right behind it.
            if (k == digitsStart || k >= s.size() || s[k] != ';') {
                ++i;  // not a reference
                continue;
            }
            j = k + 1;
            // A number is a CP932 code, not a Unicode one: up to 255 it gives one byte, up to
            // 65280 (0xFF00) two bytes, high byte first. "&#65;" gives "A", and "&#x8140;" gives
            // the bytes 0x81 0x40. Larger numbers stay as written.
            if (!large && value <= 255) {
                replacement.assign(1, static_cast<char>(value));
                replace = true;
            } else if (!large && value <= 65280) {
                replacement.push_back(static_cast<char>(value >> 8));
                replacement.push_back(static_cast<char>(value & 0xFF));
                replace = true;
            }
        } else {
            size_t n = NameLength(s, j);
            if (n == 0 || j + n >= s.size() || s[j + n] != ';') {
                ++i;
                continue;
            }
            entity = s.substr(j, n);
            j += n + 1;
            bool expanding = false;
            // With a declared as "&a;", the first replacement inserts "&a;" again. The scan is
            // then still inside a, so the inner reference is skipped and the result is "&a;".
            for (const Active& a : active)
                if (a.name == entity && a.end > i) expanding = true;
            if (!expanding && LookupEntity(entity, replacement)) replace = true;
        }
        if (!replace) {
            i = j;  // left as written
            continue;
        }
        const size_t refLength = j - i;
        // Entities that each refer several times to the one before grow exponentially without any
        // self-reference; the count and the size limit stop that. The size is tested before the
        // text is replaced, and expanded is not touched on failure.
        if (++replacements > XML_MAX_REPLACEMENTS) return false;
        if (s.size() - refLength + replacement.size() > XML_MAX_EXPANDED) return false;
        s.replace(i, refLength, replacement);
        for (Active& a : active) {
            // An entity text that holds the whole reference changes its end by the difference in
            // length: with a reference from 4 to 7, a replacement of 5 bytes and an end of 10, the
            // new end is 12. If the reference began inside the text but ended beyond it, the end
            // moves to the end of the inserted bytes.
            if (a.end >= j) a.end = a.end - refLength + replacement.size();
            else a.end = i + replacement.size();
        }
        // Added after the loop above so that its own end is not shifted. Character references and
        // predefined names need no entry, since their replacement is shorter than the reference
        // and they cannot repeat endlessly.
        if (!entity.empty() && !m_predefined.count(entity)) active.push_back({entity, i + replacement.size()});
    }
    expanded = std::move(s);
    return true;
}
