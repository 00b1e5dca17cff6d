#include "zovafy2.h"

int zf_header_check(void) { return (int)sizeof(ZfProgressCallbacks); }
