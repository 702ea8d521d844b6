// Private helpers of the cluster manager commands.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace ha_crm {

// Runs args (args[0] the program's path) and waits: its exit status, or -1.
int runWait(const std::vector<std::string> &args);
// The host name of a node type when it is configured and plain enough to
// enter a command, an XPath or a path; false (logged) otherwise.
bool nodeHost(int nodeType, char host[64]);
// The lines a program prints (any length); false when it cannot be started
// or on a read error.  *status: the raw wait status of its end, or -1.
bool readLines(const char *path, const std::vector<const char *> &args, std::vector<std::string> &lines, int *status);

// The lines of a stream to its end; false on a read error.
bool readStream(FILE *fp, std::vector<std::string> &lines);
// The nodes that crm_resource --locate names ("... running on: <node>").
std::set<std::string> locatedNodes(const std::vector<std::string> &lines);
// The members that crm_node --list names and that are not lost.
std::set<std::string> listedNodes(const std::vector<std::string> &lines);

}  // namespace ha_crm
