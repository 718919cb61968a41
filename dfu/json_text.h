#pragma once
// A text as a JSON string, quotes included: what the update history and kestrun-dfu's reports
// write.
#include <string>

std::string JsonString(const std::string& text);
