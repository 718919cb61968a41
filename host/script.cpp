/*
 * Turns an automation script file into a list of ScriptStep values. ReadScriptFile accepts only a
 * regular file of at most kMaxScriptBytes and hands back its bytes as text. ParseScript then reads
 * that text line by line, skips blank and '#' lines, splits each line into a command word and the
 * rest, and builds one step per line. For steps that name a control or menu command, it uses
 * ParseTarget to turn the name or number into an id. Both functions stop at the first problem and
 * return false with a readable reason.
 */
#include "host/script.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "host/options.h"
#include "host/script_names.h"
#include "platform/win/file_bytes.h"

namespace {
// Accepts only a whole decimal number within [low, high]: "" fails at once, "12a" fails because
// strtol stops at 'a', and "0" fails when low is 1.
bool ParseNumber(const std::string& s, long low, long high, long& out)
{
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (!end || *end || v < low || v > high) return false;
    out = v;
    return true;
}

// The first word and the rest of the line after one separating blank.
void Split(const std::string& s, std::string& word, std::string& rest)
{
    // Only the first blank separates the two parts, so "press  ok" (two blanks) yields the word
    // "press" and the rest " ok", and a line with no blank gives an empty rest.
    auto blank = s.find(' ');
    word = s.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : s.substr(blank + 1);
}

// The control or menu command a press, type or menu step names, by number or by name (see
// host/script_names.h); the reason when it names none that step can use.
std::string ParseTarget(const std::string& command, const std::string& word, bool menuCommand, UINT& id)
{
    const char* what = menuCommand ? "menu command" : "control";
    // A word that is empty or starts with a digit is taken as a number, so "1001" becomes id 1001
    // while "x1" is looked up as a name; an empty word fails here with the usage message.
    if (word.empty() || (word[0] >= '0' && word[0] <= '9')) {
        long v = 0;
        if (!ParseNumber(word, 0, 65535, v))
            return command + " needs a " + what + " name or id (0-65535)" + (command == "type" ? ", then the text" : "");
        id = static_cast<UINT>(v);
        return {};
    }
    // Names are looked up exactly as written, so they are case-sensitive and may be either the
    // long or the short form.
    const ScriptName* name = FindScriptName(word);
    if (!name) return std::string("unknown ") + what + " name \"" + word + "\"";
    // A name of the wrong kind is refused: "menu download" fails if download is a control, and
    // pressing an ID_ menu name fails as well.
    if (name->menuCommand != menuCommand)
        return word + " is a " + (name->menuCommand ? "menu command" : "control") + "; " + command + " needs a " + what;
    id = name->id;
    return {};
}
}  // namespace

bool ReadScriptFile(const std::string& path, std::string& text, std::string& error)
{
    std::error_code ec;
    // The error_code overload keeps a failing status from throwing; the file_status it returns
    // then tells the three rejections apart before anything is read.
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        error = "cannot read the script: no such file";
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        error = "cannot read the script: it is a folder, not a file";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = "cannot read the script: not a regular file";
        return false;
    }
    Bytes bytes;
    std::uint64_t size = 0;
    // Asks for one byte more than the limit so that the reported size can show that a file is too
    // large; a script of exactly 1048576 bytes (1u << 20) still passes the check below.
    if (!ReadFilePart(path, 0, kMaxScriptBytes + 1, bytes, &size)) {
        error = "cannot read the script";
        return false;
    }
    if (size > kMaxScriptBytes) {
        error = "the script is larger than " + std::to_string(kMaxScriptBytes) + " bytes";
        return false;
    }
    // The bytes are copied unchanged; line endings are dealt with in ParseScript.
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool ParseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error)
{
    // Appends to steps without clearing it; when a line fails, the steps from earlier lines stay
    // in the vector.
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        // Every physical line is counted, blank and comment lines too, so "line N" in an error and
        // ScriptStep::line match the line number in the file.
        ++number;
        // A trailing '\r' is dropped so CRLF files parse the same way; the length check below
        // therefore does not count it.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // A step's text goes into window controls and the trace, whose layout of one very long
        // line costs far more than its length; no technician's step comes near the limit.
        if (raw.size() > kMaxScriptLineLength) {
            error = "line " + std::to_string(number) + ": longer than " + std::to_string(kMaxScriptLineLength) +
                    " characters";
            return false;
        }
        auto first = raw.find_first_not_of(" \t");
        // Leading blanks and tabs are ignored, and a line whose first visible character is '#' is
        // a comment; a '#' later in a line stays part of the step's text.
        if (first == std::string::npos || raw[first] == '#') continue;
        std::string line = raw.substr(first);
        std::string command, rest;
        Split(line, command, rest);
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        // The fields are kind, line, id, name, text, answers and number. Quit is only a
        // placeholder until a branch below sets the real kind; every branch either sets it or
        // fails.
        ScriptStep step{ScriptStep::Kind::Quit, number, 0, {}, {}, {}, 0};
        long v = 0;
        if (command == "press" || command == "menu") {
            std::string why = ParseTarget(command, rest, command == "menu", step.id);
            if (!why.empty()) return fail(why);
            step.kind = command == "press" ? ScriptStep::Kind::Press : ScriptStep::Kind::Menu;
            // The target is kept as written so that Fail can show a symbolic name next to the
            // numeric id.
            step.name = rest;
        } else if (command == "type" || command == "expect-text") {
            // A control, then the text typed into it or expected in it.
            std::string target, text;
            // "type 1001 hello world" gives target "1001" and text "hello world"; the text may be
            // empty, which types nothing.
            Split(rest, target, text);
            std::string why = ParseTarget(command, target, false, step.id);
            if (!why.empty()) return fail(why);
            step.kind = command == "type" ? ScriptStep::Kind::Type : ScriptStep::Kind::ExpectText;
            step.name = target;
            step.text = text;
        } else if (command == "answer") {
            std::istringstream words(rest);
            std::string w;
            // Each word becomes one answer, in order: "answer yes no" queues IDYES, then IDNO.
            while (words >> w) {
                auto a = AnswerFromName(w);
                if (!a) return fail("unknown answer \"" + w + "\" (ok, yes, no, cancel, retry, abort, ignore)");
                step.answers.push_back(*a);
            }
            if (step.answers.empty()) return fail("answer needs at least one answer");
            step.kind = ScriptStep::Kind::Answer;
        } else if (command == "file") {
            // The file step accepts an empty rest, which queues an empty path.
            step.kind = ScriptStep::Kind::File;
            step.text = rest;
        } else if (command == "note") {
            step.kind = ScriptStep::Kind::Note;
            step.text = rest;
        } else if (command == "wait") {
            if (rest.empty()) return fail("wait needs the text to look for");
            step.kind = ScriptStep::Kind::Wait;
            step.text = rest;
        } else if (command == "expect" || command == "expect-none" || command == "wait-box" ||
                   command == "expect-no-box") {
            if (rest.empty()) return fail(command + " needs the text to look for");
            step.kind = command == "expect"        ? ScriptStep::Kind::Expect
                        : command == "expect-none" ? ScriptStep::Kind::ExpectNone
                        : command == "wait-box"    ? ScriptStep::Kind::WaitBox
                                                   : ScriptStep::Kind::ExpectNoBox;
            step.text = rest;
        } else if (command == "expect-file") {
            // The size comes last, so a path may hold blanks.
            auto blank = rest.rfind(' ');
            if (blank == std::string::npos || blank == 0 ||
                !ParseNumber(rest.substr(blank + 1), 0, 2147483647L, v))
                return fail("expect-file needs a file name, then its least size in bytes");
            step.kind = ScriptStep::Kind::ExpectFile;
            step.text = rest.substr(0, blank);
            step.number = v;
        } else if (command == "expect-lamp") {
            if (rest != "on" && rest != "off") return fail("expect-lamp needs on or off");
            step.kind = ScriptStep::Kind::ExpectLamp;
            // number holds 1 for on and 0 for off; anything other than exactly "on" or "off",
            // including trailing blanks, is refused.
            step.number = rest == "on";
        } else if (command == "expect-no-file") {
            if (rest.empty()) return fail("expect-no-file needs a file name");
            step.kind = ScriptStep::Kind::ExpectNoFile;
            step.text = rest;
        } else if (command == "timeout") {
            // The time-out must be between 1 second and 86400 seconds (one day).
            if (!ParseNumber(rest, 1, 86400, v)) return fail("timeout needs a number of seconds (1-86400)");
            step.kind = ScriptStep::Kind::Timeout;
            step.number = v;
        } else if (command == "screenshot") {
            if (rest.empty()) return fail("screenshot needs a file name");
            step.kind = ScriptStep::Kind::Screenshot;
            step.text = rest;
        } else if (command == "plug") {
            if (rest.empty()) return fail("plug needs a --sim text naming the devices");
            step.kind = ScriptStep::Kind::Plug;
            step.text = rest;
        } else if (command == "unplug" || command == "replug") {
            if (rest.empty()) return fail(command + " needs a device number or \"all\"");
            step.kind = command == "unplug" ? ScriptStep::Kind::Unplug : ScriptStep::Kind::Replug;
            step.text = rest;
        } else if (command == "expect-printer") {
            // The keys are the simulator's; it checks them when the step runs.
            std::string which, expectation;
            Split(rest, which, expectation);
            // Only the shape is checked: a printer word followed by at least one '='. The printer
            // word itself is not checked to be a number.
            if (which.empty() || expectation.find('=') == std::string::npos)
                return fail("expect-printer needs a printer number, then KEY=VALUE pairs");
            step.kind = ScriptStep::Kind::ExpectPrinter;
            step.text = rest;
        } else if (command == "select") {
            // Which rows there are is known only when the step runs; the form is checked here.
            const bool row = ParseNumber(rest, 1, 65535, v);
            // Accepted forms are a row from 1 to 65535, the word "all", or "serial=" followed by
            // at least one character; a bare "serial=" (7 characters) and "0" are both refused.
            if (!row && rest != "all" && (rest.rfind("serial=", 0) != 0 || rest.size() == 7))
                return fail("select needs a row number (from 1), \"all\" or serial=SERIAL");
            step.kind = ScriptStep::Kind::Select;
            step.text = rest;
        } else if (command == "quit") {
            step.kind = ScriptStep::Kind::Quit;
            // A bare "quit" leaves v at 0, so the exit status is 0; "quit 3" exits with 3.
            if (!rest.empty() && !ParseNumber(rest, 0, 255, v)) return fail("quit takes an exit status (0-255)");
            step.number = v;
        } else {
            return fail("unknown step \"" + command + "\"");
        }
        steps.push_back(std::move(step));
    }
    return true;
}
