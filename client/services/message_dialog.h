// The status dialog lives with the window texts.
#pragma once
#include "services/client_texts.h"
