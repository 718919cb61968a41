#pragma once
// One include for the user-mode Win32 stand-in.
#include "platform/win/clock.h"
#include "platform/win/codepage.h"
#include "platform/win/cstring.h"
#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "platform/win/process.h"
#include "platform/win/sync.h"
#include "platform/win/systime.h"
#include "platform/win/thread.h"
#include "platform/win/types.h"
#include "platform/win/message.h"
