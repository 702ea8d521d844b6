// Device library: what several of its topics share, the core library (lists,
// errors, logging), fixed-width integers and json-c's object type.
#pragma once

#include "qarnc.h"

#include <cstdint>

// JSON objects are json-c's; the caller releases those it is handed
// (json_object_put).
struct json_object;
