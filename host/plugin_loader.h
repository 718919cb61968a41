#pragma once
// Loads the Tamsel plug-in from the current folder and embeds its panel in the frame.
#include <string>

class CFrameWnd;

constexpr const char* kPluginFileName = "Tamsel.so";

// Empty on success, else the message that names what is missing.
std::string LoadPlugin(CFrameWnd* frame);
