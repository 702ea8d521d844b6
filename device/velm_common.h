// Device library: what several of its topics share, fixed-width integers and
// json-c's object type.  The core topics a header's declarations use (a list,
// a hash) are included by that header.
#pragma once

#include <cstdint>

// JSON objects are json-c's; the caller releases those it is handed
// (json_object_put).
struct json_object;
