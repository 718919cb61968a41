#pragma once
// The tool's output: a small tree of named values, printed as stable "key: value" text or as JSON.
// Commands fill a report; main prints it once, so both forms always carry the same facts.
#include <cstdint>
#include <string>
#include <vector>

namespace kdfu {

class Report {
public:
    // A field of the current object.
    void Text(const std::string& key, const std::string& value);
    void Number(const std::string& key, std::int64_t value);
    void Hex(const std::string& key, std::uint32_t value, int digits);  // "0x0304" in text and JSON
    void Bool(const std::string& key, bool value);
    // Nested objects and arrays of objects.
    void BeginObject(const std::string& key);
    void EndObject();
    void BeginArray(const std::string& key);
    void BeginItem();  // an object inside the current array
    void EndItem();
    void EndArray();

    std::string AsText() const;
    std::string AsJson() const;

private:
    struct Node {
        enum Kind { Scalar, Object, Array } kind = Scalar;
        std::string key;
        std::string text;  // scalar as printed in text form
        std::string json;  // scalar as printed in JSON
        std::vector<Node> children;
    };
    Node& Current();
    void Add(Node node);
    void WriteText(const Node& node, int depth, std::string& out) const;
    void WriteJson(const Node& node, std::string& out) const;

    Node m_root{Node::Object, "", "", "", {}};
    std::vector<std::size_t> m_path;  // child indexes from the root to the open node
};

std::string JsonString(const std::string& text);

}  // namespace kdfu
