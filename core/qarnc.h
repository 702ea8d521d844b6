// Core library: the records, flags, error numbers and functions that the
// rest of the system shares.  Failing functions record what went wrong in
// the calling thread's ErrorRecord and return -1, 0 or NULL; callers log.
//
// Every topic of the library, for the tests and the fuzz harnesses.  The
// sources of the libraries include the topic headers they implement and use
// instead: what a source depends on stands at its top.
#pragma once

#include "qarnc_err.h"

#include "qarnc_list.h"
#include "qarnc_string.h"
#include "qarnc_key_value.h"
#include "qarnc_hash.h"
#include "qarnc_section.h"
#include "qarnc_file.h"
#include "qarnc_conf.h"
#include "qarnc_lock.h"
#include "qarnc_credential.h"
#include "qarnc_proc.h"
#include "qarnc_cksum.h"
#include "qarnc_fd.h"
#include "qarnc_scope.h"
