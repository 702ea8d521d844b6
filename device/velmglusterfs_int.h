// The node's place in the appliance's gluster storage service, read from the
// gluster management package's configuration.
#pragma once

#include "velm_common.h"

#define VELM_GLUSTERFS_CONF_PATH "/var/packages/GlusterfsMgmt/etc/velmgluster.conf"

// The value of key of the gluster configuration into buf: the key/value
// reader's result; 0 (absent) when the configuration is not a regular file.
int VELMGlusterfsConfValueGet(const char *key, char *buf, int size);
// The node's role word (1..15; 0 for any other number), or the reader's
// result when it is below 1.
int VELMGlusterfsRoleGet();
// The role of a node that has joined the management service (and has a
// gluster id); 0 or the reader's negative result otherwise.
int VELMGlusterfsJoinedRoleGet();
// 1 when the joined role shares a bit with roleBits, 0 when not; 0 and
// negative results of the role reading are passed on.
int VELMGlusterfsHasRole(int roleBits);
// 1 when "/etc/velminfo.conf" says the node has joined ("join_orx_cms").
int VELMGlusterfsJoined();
