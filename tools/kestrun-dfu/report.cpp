/*
 * Builds the report as a tree of nodes and prints it on demand as indented text or compact JSON.
 * Each field is stored in both renderings when it is added. Add appends it to the node reached by
 * the path of child indexes in m_path. Begin calls push onto that path and End calls pop it, so
 * they must pair in nesting order. Preformatted bypasses the tree for both outputs.
 */
#include "tools/kestrun-dfu/report.h"

#include <cstdio>

namespace kdfu {

// Walks from the root on each call; indexes stay valid when a parent's children vector grows,
// whereas pointers into it could dangle.
Report::Node& Report::Current()
{
    Node* n = &m_root;
    for (std::size_t i : m_path)
        n = &n->children[i];
    return *n;
}

void Report::Add(Node node)
{
    Current().children.push_back(std::move(node));
}

void Report::Text(const std::string& key, const std::string& value, platform::NonUtf8 other)
{
    Add({Node::Scalar, key, platform::ToUtf8(value, other), JsonString(value, other), {}});
}

void Report::Number(const std::string& key, std::int64_t value)
{
    const std::string s = std::to_string(value);
    Add({Node::Scalar, key, s, s, {}});
}

void Report::Hex(const std::string& key, std::uint32_t value, int digits)
{
    char s[16];
    // digits is a minimum width: 0x304 with 4 gives "0x0304", and JSON gets the same text as a
    // quoted string.
    std::snprintf(s, sizeof(s), "0x%0*x", digits, value);
    Add({Node::Scalar, key, s, JsonString(s), {}});
}

void Report::Decimal(const std::string& key, double value, int decimals)
{
    char s[64];
    // Fixed notation: 1.5 with 2 decimals gives "1.50", written unquoted in JSON.
    std::snprintf(s, sizeof(s), "%.*f", decimals, value);
    Add({Node::Scalar, key, s, s, {}});
}

void Report::Null(const std::string& key)
{
    Add({Node::Scalar, key, "-", "null", {}});
}

void Report::Bool(const std::string& key, bool value)
{
    Add({Node::Scalar, key, value ? "yes" : "no", value ? "true" : "false", {}});
}

void Report::BeginObject(const std::string& key)
{
    Add({Node::Object, key, "", "", {}});
    // The new node is the last child of the node that was current, so its index opens it.
    m_path.push_back(Current().children.size() - 1);
}

void Report::EndObject()
{
    m_path.pop_back();
}

void Report::BeginArray(const std::string& key)
{
    Add({Node::Array, key, "", "", {}});
    m_path.push_back(Current().children.size() - 1);
}

void Report::BeginItem()
{
    Add({Node::Object, "", "", "", {}});
    m_path.push_back(Current().children.size() - 1);
}

void Report::EndItem()
{
    m_path.pop_back();
}

void Report::EndArray()
{
    m_path.pop_back();
}

void Report::WriteText(const Node& node, int depth, std::string& out) const
{
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::size_t item = 0;
    for (const Node& c : node.children) {
        switch (c.kind) {
        case Node::Scalar:
            out += indent + c.key + ": " + c.text + "\n";
            break;
        case Node::Object:
            // Inside an array, objects are labelled by position: "[0]:", "[1]:".
            out += indent + (node.kind == Node::Array ? "[" + std::to_string(item++) + "]" : c.key) + ":\n";
            WriteText(c, depth + 1, out);
            break;
        case Node::Array:
            // An array's line shows its item count, e.g. "printers: 2".
            out += indent + c.key + ": " + std::to_string(c.children.size()) + "\n";
            WriteText(c, depth + 1, out);
            break;
        }
    }
}

void Report::WriteJson(const Node& node, std::string& out) const
{
    const bool array = node.kind == Node::Array;
    out += array ? "[" : "{";
    bool first = true;
    for (const Node& c : node.children) {
        if (!first)
            out += ",";
        first = false;
        // Array elements have no keys, so only an object's children get a "key": prefix.
        if (!array)
            out += JsonString(c.key) + ":";
        if (c.kind == Node::Scalar)
            out += c.json;
        else
            WriteJson(c, out);
    }
    out += array ? "]" : "}";
}

void Report::Preformatted(const std::string& text, const std::string& json)
{
    // Once set, the tree is ignored by both outputs, whatever was added before or after.
    m_preformatted = true;
    m_text = text;
    m_json = json;
}

std::string Report::AsText() const
{
    if (m_preformatted)
        return m_text;
    std::string out;
    WriteText(m_root, 0, out);
    return out;
}

std::string Report::AsJson() const
{
    // Both JSON forms end with one newline; preformatted text is returned exactly as given.
    if (m_preformatted)
        return m_json + "\n";
    std::string out;
    WriteJson(m_root, out);
    return out + "\n";
}

bool Fail(Report& report, const std::string& text, int status)
{
    std::fprintf(stderr, "kestrun-dfu: %s\n", text.c_str());
    report.Text("result", "failed");
    report.Text("error", text);
    // The default of -1 leaves any status set earlier in place.
    if (status >= 0)
        report.SetExitStatus(status);
    return false;
}

}  // namespace kdfu
