#pragma once
// A text as a JSON string, quotes included: what the update history and kestrun-dfu's reports
// write. UTF-8 out; see platform/win/utf8_text.h for how other bytes are read.
#include "platform/win/utf8_text.h"

using platform::JsonString;
