/*
 * Reads a configuration file into a json-c object and looks up rows of the info-type table.
 * ServiceCfgParseFile gives three distinct outcomes, so callers can tell a file that could not be
 * read from one that was read but is not JSON.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"
#include "qarnc_fd.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

ServiceCfgRead ServiceCfgParseFile(const char *path, json_object **obj)
{
    *obj = nullptr;
    QARNCFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return ServiceCfgRead::Failed;
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        ssize_t n = read(fd.get(), chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ServiceCfgRead::Failed;   // a read error is never the end of the file
        }
        if (n == 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    fd.reset();
    // json_tokener_parse_ex takes an int length, so longer text cannot be passed in one call.
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        return ServiceCfgRead::NotJson;   // more than the parser can take in one piece
    }
    json_tokener *tok = json_tokener_new();
    if (tok == nullptr) {
        errno = ENOMEM;
        return ServiceCfgRead::Failed;
    }
    json_object *parsed = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    json_tokener_error err = json_tokener_get_error(tok);
    json_tokener_free(tok);
    // A JSON null parses to NULL with success and counts as Parsed with *obj NULL. Truncated input
    // such as "{" leaves a non-success error and counts as NotJson.
    if (parsed == nullptr && err != json_tokener_success) {
        return ServiceCfgRead::NotJson;
    }
    *obj = parsed;
    return ServiceCfgRead::Parsed;
}

const ServiceCfgInfoType *ServiceCfgInfoTypeFind(int typeBit)
{
    // The row with bit 0 ends the table, so a typeBit of 0 is never found.
    for (const ServiceCfgInfoType *row = VELMServiceCfgInfoTypeTableGet(); row->bit != 0; ++row) {
        if (row->bit == typeBit) {
            return row;
        }
    }
    return nullptr;
}
