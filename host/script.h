#pragma once
// The automation script: one step per line (see docs/automation.md).
#include <cstddef>
#include <string>
#include <vector>

#include "platform/win/types.h"

struct ScriptStep {
    enum class Kind {
        Press, Menu, Type, Answer, File, Note, Wait, Timeout, Screenshot, Plug, Unplug, Replug, Quit,
        Expect, ExpectNone, ExpectFile, WaitBox, ExpectNoBox, ExpectPrinter,
        Select,
        ExpectLamp, ExpectText, ExpectNoFile
    };
    Kind kind;
    int line = 0;
    UINT id = 0;
    std::string name;          // press, menu, type: the id as the script wrote it
    std::string text;          // type, file, note, screenshot, plug, unplug, replug, expect-printer, select; the text or path looked for
    std::vector<int> answers;  // answer
    long number = 0;           // timeout seconds, quit status, expect-file's least size, expect-lamp (1 on, 0 off)
};

// The most a script may hold, and one line of it: a technician's steps fit many times over.
constexpr std::size_t kMaxScriptBytes = 1u << 20;
constexpr std::size_t kMaxScriptLineLength = 4096;

// Reads the script file: only a regular file (a FIFO or device could keep the program waiting
// before its window exists) of at most kMaxScriptBytes. False with the reason otherwise.
bool ReadScriptFile(const std::string& path, std::string& text, std::string& error);

// Parses the script text; false with error ("line N: ...") on the first bad line.
bool ParseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);
