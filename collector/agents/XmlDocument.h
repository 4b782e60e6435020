// A small XML 1.0 reader over Shift_JIS bytes: loads a whole file, parses it
// by recursive descent and keeps a tree of elements, attributes and text.
// Nothing is ever written back.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class XmlDocument;
class XmlElement;

// Load results.
constexpr int XML_OK = 0;
constexpr int XML_NO_MEMORY = 10000;
constexpr int XML_NOT_FOUND = 10001;
constexpr int XML_OPEN_FAILED = 10002;
constexpr int XML_READ_FAILED = 10003;
constexpr int XML_PARSE_FAILED = 20001;

// Limits that keep hostile documents from exhausting the stack or memory.
constexpr int XML_MAX_DEPTH = 256;                 // nesting of elements and content groups
constexpr size_t XML_MAX_EXPANDED = 64 * 1024;     // bytes of one expanded attribute value
constexpr size_t XML_MAX_REPLACEMENTS = 10000;     // references replaced in one value

// A child of an element: an element or a run of text.
class XmlNode {
public:
    virtual ~XmlNode() = default;
    virtual XmlElement* AsElement() { return nullptr; }
};

// Raw text: character data, a comment or a CDATA section with its markup.
class XmlText : public XmlNode {
public:
    explicit XmlText(std::string text) : m_text(std::move(text)) {}
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

class XmlElement : public XmlNode {
public:
    XmlElement(XmlDocument* document, XmlElement* parent, std::string name)
        : m_document(document), m_parent(parent), m_name(std::move(name)) {}
    XmlElement* AsElement() override { return this; }

    const std::string& Name() const { return m_name; }
    XmlElement* Parent() const { return m_parent; }
    const std::vector<std::unique_ptr<XmlNode>>& Children() const { return m_children; }
    // Raw attribute values, references not expanded.
    const std::map<std::string, std::string>& Attributes() const { return m_attributes; }

    // Element reached by child names separated by '\' (first child of each
    // name); this element for an empty path; nullptr when a step finds nothing.
    XmlElement* FindPath(const std::string& path);
    // True and the value with its references expanded when the attribute
    // exists; false when it does not, or when its expansion passes the limits.
    bool GetAttribute(const std::string& name, std::string& value) const;

    // Used by the parser.
    XmlElement* AddElement(std::string name);
    void AddText(std::string text);
    void SetAttribute(std::string name, std::string value);

private:
    XmlDocument* m_document;
    XmlElement* m_parent;
    std::string m_name;
    std::vector<std::unique_ptr<XmlNode>> m_children;
    std::map<std::string, std::string> m_attributes;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Reads and parses a whole file; XML_* result.
    int Load(const std::string& path);
    // Parses text held in memory; XML_OK or XML_PARSE_FAILED.
    int Parse(const std::string& text);

    XmlElement* GetRoot() const { return m_root.get(); }
    const std::vector<std::pair<std::string, std::string>>& Declaration() const { return m_declaration; }
    const std::string& Prolog() const { return m_prolog; }
    // Declared general entities with a literal value (name to raw value).
    const std::map<std::string, std::string>& Entities() const { return m_entities; }

    // Value of a predefined or declared entity; false for an unknown name.
    bool LookupEntity(const std::string& name, std::string& value) const;
    // Expands the references of a raw value; false past the limits.
    bool ExpandReferences(const std::string& raw, std::string& expanded) const;

private:
    friend class XmlParser;
    void Clear();

    std::vector<std::pair<std::string, std::string>> m_declaration;
    std::string m_prolog;
    std::map<std::string, std::string> m_predefined;
    std::map<std::string, std::string> m_entities;
    std::unique_ptr<XmlElement> m_root;
    XmlElement* m_current = nullptr;
};
