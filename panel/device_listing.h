#pragma once
// The device combo box (control 8000): a plain combo box under its own name.
#include "platform/ui/controls.h"

class CDeviceListing : public CComboBox {};
