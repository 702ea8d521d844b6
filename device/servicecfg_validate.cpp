/*
 * Checks a service's base configuration file against a fixed table of rules.
 * VELMServiceCfgValidate parses the file, mapping a read failure to no-such-file or a system-call
 * error and unparsable text to bad format. passesRules then walks kRules in order and stops at the
 * first rule broken. Each rule gives a key, the top-level object holding it, its JSON type and
 * whether it must exist; any array present must be non-empty.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"

#include <cerrno>

namespace {

// One row of the check. A required key that has a parent also makes that parent required.
struct Rule {
    const char *key;
    const char *parent;   // the top-level key that holds it; NULL: the top level
    json_type type;
    bool required;
};

// Rules run in this order, so for example a file without "auto_start" fails there before any later
// rule is examined.
const Rule kRules[] = {
    {"service_name", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_velmservice", nullptr, json_type_array, false},
    {"conflict_velmservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

// True when the file's object passes every rule; the first failure is logged.
bool passesRules(json_object *root, const char *path)
{
    // A file holding only a JSON null reaches here with root NULL, which is not an object, so it
    // fails.
    if (!json_object_is_type(root, json_type_object)) {
        QARNC_LOG(LOG_ERR, "[%s] is not a json type object", path);
        return false;
    }
    for (const Rule &rule : kRules) {
        json_object *holder = root;
        const char *holderName = path;
        if (rule.parent != nullptr) {
            holderName = rule.parent;
            if (!json_object_object_get_ex(root, rule.parent, &holder)) {
                if (rule.required) {
                    QARNC_LOG(LOG_ERR, "required object [%s] is not exist", rule.parent);
                    return false;
                }
                continue;
            }
        }
        // The holder is checked again for each of its rules, so a "required_resource" that is a
        // string fails even though all of its child keys are optional.
        if (!json_object_is_type(holder, json_type_object)) {
            QARNC_LOG(LOG_ERR, "[%s] is not a json type object", holderName);
            return false;
        }
        json_object *value = nullptr;
        if (!json_object_object_get_ex(holder, rule.key, &value)) {
            if (rule.required) {
                QARNC_LOG(LOG_ERR, "required key [%s] not exist", rule.key);
                return false;
            }
            continue;
        }
        if (!json_object_is_type(value, rule.type)) {
            QARNC_LOG(LOG_ERR, "[%s] json type is not correct", rule.key);
            return false;
        }
        // An empty array is a failure, e.g. "sysv": [] fails although "sysv" itself is optional.
        if (rule.type == json_type_array && json_object_array_length(value) == 0) {
            QARNC_LOG(LOG_ERR, "[%s] json array is empty", rule.key);
            return false;
        }
    }
    return true;
}

}  // namespace

int VELMServiceCfgValidate(const char *path)
{
    if (path == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameters.");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    json_object *root = nullptr;
    switch (ServiceCfgParseFile(path, &root)) {
    case ServiceCfgRead::Failed:
        // ServiceCfgParseFile leaves errno from open or read, so a missing file gives NoSuchFile
        // and every other read failure gives SystemCall.
        QARNC_ERR(errno == ENOENT ? VelmErrNoSuchFile : VelmErrSystemCall);
        return -1;
    case ServiceCfgRead::NotJson:
        QARNC_LOG(LOG_ERR, "[%s] is not a json format file.", path);
        QARNC_ERR(VelmErrBadFormat);
        return -1;
    case ServiceCfgRead::Parsed:
        break;
    }
    bool ok = passesRules(root, path);
    // root is NULL only after a JSON null, which passesRules has already rejected.
    if (root != nullptr) {
        json_object_put(root);
    }
    if (!ok) {
        QARNC_LOG(LOG_ERR, "[%s] CheckFromat failed", path);
        QARNC_ERR(VelmErrBadFormat);
        return -1;
    }
    return 0;
}
