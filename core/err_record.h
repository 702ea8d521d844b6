// The calling thread's error record, shared by the setter and the getters.
#pragma once
#include "qarnc_err.h"

extern thread_local ErrorRecord qarncErrorRecord;
