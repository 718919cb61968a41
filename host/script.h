#pragma once
// The automation script: one step per line (see docs/automation.md).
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

// Parses the script text; false with error ("line N: ...") on the first bad line.
bool ParseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);
