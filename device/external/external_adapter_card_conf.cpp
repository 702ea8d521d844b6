#include "velm.h"

#include <cstdio>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

namespace {

// The host's digest: one line "section=value" per section of the shipped
// file, the value being the section's entry for this host model ("no" when
// the section has none).  0, or -1.
int DigestBuild(const char *model)
{
    struct stat st;
    if (stat(VELM_ADAPTER_CARD_CONF_SHIPPED, &st) != 0) {
        syslog(LOG_ERR, "%s:%d %s does not exist!", __FILE_NAME__, __LINE__, VELM_ADAPTER_CARD_CONF_SHIPPED);
        return -1;
    }
    int rc = -1;
    SzHash *hash = QARNCSzHashAlloc(1024);
    SzList *sections = nullptr;
    if (hash == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc hash, [0x%04X %s:%d]", __FILE_NAME__, __LINE__, QARNCErrGet(),
               QARNCErrGetFile(), QARNCErrGetLine());
        goto out;
    }
    sections = QARNCSzListAlloc(1024);
    if (sections == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc list, [0x%04X %s:%d]", __FILE_NAME__, __LINE__, QARNCErrGet(),
               QARNCErrGetFile(), QARNCErrGetLine());
        goto out;
    }
    if (QARNCFileEnumSection(VELM_ADAPTER_CARD_CONF_SHIPPED, &sections) <= 0) {
        syslog(LOG_ERR, "%s:%d did not get any section, [0x%04X %s:%d]", __FILE_NAME__, __LINE__, QARNCErrGet(),
               QARNCErrGetFile(), QARNCErrGetLine());
        goto out;
    }
    for (int i = 0; i < sections->nItem; ++i) {
        const char *section = QARNCSzListGet(sections, i);
        if (section == nullptr || section[0] == '\0') {
            continue;
        }
        char value[32] = "";
        if (QARNCFileGetSectionValue(VELM_ADAPTER_CARD_CONF_SHIPPED, section, model, value, sizeof(value)) != 0) {
            snprintf(value, sizeof(value), "no");
        }
        if (QARNCSzHashSetValue(&hash, section, value) < 0) {
            syslog(LOG_ERR, "%s:%d failed to set key-value pair %s-%s", __FILE_NAME__, __LINE__, section, value);
            goto out;
        }
    }
    if (QARNCFileSetPair(VELM_ADAPTER_CARD_CONF_HOST, hash, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d failed to set pairs to %s", __FILE_NAME__, __LINE__, VELM_ADAPTER_CARD_CONF_HOST);
        goto out;
    }
    rc = 0;
out:
    QARNCSzListFree(sections);
    QARNCSzHashFree(hash);
    return rc;
}

}  // namespace

int VELMExternalAdapterCardConf(const char *card, const char *kind)
{
    if (card == nullptr || kind == nullptr) {
        syslog(LOG_ERR, "%s:%d device path should not be NULL", __FILE_NAME__, __LINE__);
        return -1;
    }
    char model[32] = "";
    if (VELMHWVersionGet(model, sizeof(model)) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get model name", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (QARNCStrTrim(model, nullptr, " \t\r\n") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to strip model name [%s]", __FILE_NAME__, __LINE__, model);
        return -1;
    }
    if (QARNCFileIsRegular(VELM_ADAPTER_CARD_CONF_HOST) != 1 && DigestBuild(model) != 0) {
        syslog(LOG_ERR, "%s:%d failed to generate supported list conf", __FILE_NAME__, __LINE__);
        return -1;
    }
    char key[64];
    snprintf(key, sizeof(key), "%s_%s", card, kind);
    char value[32] = "";
    if (QARNCFileGetKeyValue(VELM_ADAPTER_CARD_CONF_HOST, key, value, sizeof(value), 0) <= 0) {
        syslog(LOG_ERR, "%s:%d failed to get %s value of %s in %s", __FILE_NAME__, __LINE__, kind, card,
               VELM_ADAPTER_CARD_CONF_HOST);
        return -1;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
