#pragma once
// The automation script: one step per line (see docs/automation.md).
#include <string>
#include <vector>

#include "platform/win/types.h"

struct ScriptStep {
    enum class Kind { Press, Menu, Type, Answer, File, Note, Wait, Timeout, Screenshot, Plug, Unplug, Replug, Quit };
    Kind kind;
    int line = 0;
    UINT id = 0;
    std::string text;          // type, file, note, wait, screenshot, plug, unplug, replug
    std::vector<int> answers;  // answer
    int number = 0;            // timeout seconds, quit status
};

// Parses the script text; false with error ("line N: ...") on the first bad line.
bool ParseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);
