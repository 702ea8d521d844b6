// The cluster manager's listings as the HA client reads them through a pipe:
// where a resource runs ("crm_resource --locate"), the members of the
// cluster ("crm_node --list"), and the node status file of the HA package.
// The first input byte picks the listing; the rest is its text.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "ha.h"
#include "ha_crm_internal.h"
#include "ha_internal.h"

#include <map>
#include <set>

namespace {

std::string listing;
std::string listingFile;

std::vector<std::string> readLines()
{
    fuzz::writeFile(listingFile, listing);
    FILE *fp = fopen(listingFile.c_str(), "re");
    FUZZ_CHECK(fp != nullptr);
    std::vector<std::string> lines;
    FUZZ_CHECK(ha_crm::readStream(fp, lines));
    fclose(fp);
    // Every byte, in lines that end at a line feed (the last one may not).
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        FUZZ_CHECK(!lines[i].empty());
        FUZZ_CHECK(lines[i].find('\n') == (i + 1 < lines.size() || listing.back() == '\n' ? lines[i].size() - 1
                                                                                           : std::string::npos));
        joined += lines[i];
    }
    FUZZ_CHECK(joined == listing);
    return lines;
}

// A name is one word of the listing's text (a member's may be empty: its
// line's second field, with every single blank a separator).
void checkName(const std::string &name, bool mayBeEmpty = false)
{
    FUZZ_CHECK(mayBeEmpty || !name.empty());
    FUZZ_CHECK(name.find_first_of(" \n") == std::string::npos);
    FUZZ_CHECK(listing.find(name) != std::string::npos);
}

void located()
{
    std::vector<std::string> lines = readLines();
    for (const std::string &name : ha_crm::locatedNodes(lines)) {
        checkName(name);
        // It follows a colon and one character.
        size_t at = listing.find(name);
        bool after = false;
        while (at != std::string::npos && !after) {
            after = at >= 2 && listing.rfind(':', at - 2) != std::string::npos;
            at = listing.find(name, at + 1);
        }
        FUZZ_CHECK(after);
    }
}

void listed()
{
    std::vector<std::string> lines = readLines();
    std::set<std::string> nodes = ha_crm::listedNodes(lines);
    for (const std::string &name : nodes) {
        checkName(name, true);
    }
    FUZZ_CHECK(nodes.size() <= lines.size());
}

int bitsModel(const std::string &words)
{
    const std::pair<const char *, int> kWords[] = {
        {"UNCLEAN", HANodeStatusUnclean}, {"ONLINE", HANodeStatusOnline}, {"OFFLINE", HANodeStatusOffline},
        {"STANDBY", HANodeStatusStandby}, {"ONFAIL", HANodeStatusOnfail}, {"PENDING", HANodeStatusPending},
    };
    int bits = 0;
    for (const auto &w : kWords) {
        bits |= words.find(w.first) != std::string::npos ? w.second : 0;
    }
    return bits;
}

// Each host's bits come from its last line, "<host>:<status words>".
void status()
{
    std::map<std::string, int> nodes = ha_internal::nodeStatusParse(listing);
    std::map<std::string, int> want;
    size_t at = 0;
    while (at < listing.size()) {
        size_t nl = listing.find('\n', at);
        std::string line = listing.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? listing.size() : nl + 1;
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            want[line.substr(0, colon)] = bitsModel(line.substr(colon + 1));
        }
    }
    FUZZ_CHECK(nodes == want);
    for (const auto &n : nodes) {
        FUZZ_CHECK((n.second & ~0x7e) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    listingFile = fuzz::tempDir() + "/listing";
    fuzz::writeSeeds({
        "Lresource DRBD is running on: node-a\nresource DRBD is running on: node-b Master\n",
        "Lresource INFO_SET is NOT running\n:\n: x\n",
        "N1084752129 node-a member\n1084752130 node-b lost\n1084752131  node-c member\n",
        "N1 node-a member extra\n\n 2 node-b member \n",
        "Snode-a: ONLINE\nnode-b: OFFLINE UNCLEAN\nnode-a: ONLINE STANDBY ONFAIL\n",
        "Sno colon here\n:PENDING\nnode-c:",
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    listing.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0]) {
    case 'L': located(); break;
    case 'N': listed(); break;
    case 'S': status(); break;
    default: break;
    }
    return 0;
}
