// The identity and password dialogs' text table.
#pragma once
#include "services/sdk_gui_texts.h"
