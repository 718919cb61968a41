#pragma once
// The tool's output: a small tree of named values, printed as stable "key: value" text or as JSON.
// Commands fill a report; main prints it once, so both forms always carry the same facts.
#include <cstdint>
#include <string>
#include <vector>

#include "dfu/json_text.h"

namespace kdfu {

class Report {
public:
    // A field of the current object. Both forms are UTF-8: a device's strings are Windows-1252
    // (pass NonUtf8::Windows1252), names from the file system are kept as their bytes decode.
    void Text(const std::string& key, const std::string& value, platform::NonUtf8 other = platform::NonUtf8::Escape);
    void Number(const std::string& key, std::int64_t value);
    void Hex(const std::string& key, std::uint32_t value, int digits);  // "0x0304" in text and JSON
    void Bool(const std::string& key, bool value);
    void Decimal(const std::string& key, double value, int decimals);  // a JSON number
    void Null(const std::string& key);  // JSON null, "-" in text: nothing known
    // Nested objects and arrays of objects.
    void BeginObject(const std::string& key);
    void EndObject();
    void BeginArray(const std::string& key);
    void BeginItem();  // an object inside the current array
    void EndItem();
    void EndArray();

    std::string AsText() const;
    std::string AsJson() const;

    // A report printed as given (a table, say) instead of from the tree.
    void Preformatted(const std::string& text, const std::string& json);
    // The exit status the command asks for beyond success (0) and failure (1): exit_status.h;
    // -1 when none.
    void SetExitStatus(int status) { m_exitStatus = status; }
    int ExitStatus() const { return m_exitStatus; }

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
    bool m_preformatted = false;
    std::string m_text, m_json;
    int m_exitStatus = -1;
};


// Says it on standard error, as every per-device error goes there, and in the report as a failed
// result with its error; status (when given) becomes the exit status. Always false.
bool Fail(Report& report, const std::string& text, int status = -1);

}  // namespace kdfu
