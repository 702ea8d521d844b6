/*
 * Answers whether an adapter card model supports a kind of device on this host model, using a
 * per-host digest file. DigestBuild reads every section of the shipped configuration, takes each
 * section's entry for the host model, and writes one section=value pair per section to the host
 * file. VELMExternalAdapterCardConf gets and trims the host model name, builds the digest only
 * when the host file is not a regular file, and then looks up the key card_kind there.
 */
#include "external.h"
#include "hw.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_hash.h"
#include "qarnc_key_value.h"
#include "qarnc_scope.h"
#include "qarnc_section.h"
#include "qarnc_string.h"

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
    // The shipped file's existence is checked before anything is allocated.
    if (stat(VELM_ADAPTER_CARD_CONF_SHIPPED, &st) != 0) {
        QARNC_LOG(LOG_ERR, "%s does not exist!", VELM_ADAPTER_CARD_CONF_SHIPPED);
        return -1;
    }
    SzHash *hash = QARNCSzHashAlloc(1024);
    // The guard runs on every return below, so no path has to free the hash by hand.
    QARNCScopeExit freeHash([&] { QARNCSzHashFree(hash); });
    if (hash == nullptr) {
        QARNC_LOG(LOG_ERR, "failed to alloc hash, [0x%04X %s:%d]", QARNCErrGet(), QARNCErrGetFile(), QARNCErrGetLine());
        return -1;
    }
    SzList *sections = QARNCSzListAlloc(1024);
    QARNCScopeExit freeSections([&] { QARNCSzListFree(sections); });
    if (sections == nullptr) {
        QARNC_LOG(LOG_ERR, "failed to alloc list, [0x%04X %s:%d]", QARNCErrGet(), QARNCErrGetFile(), QARNCErrGetLine());
        return -1;
    }
    // Both an error and zero sections count as failure.
    if (QARNCFileEnumSection(VELM_ADAPTER_CARD_CONF_SHIPPED, &sections) <= 0) {
        QARNC_LOG(LOG_ERR, "did not get any section, [0x%04X %s:%d]", QARNCErrGet(), QARNCErrGetFile(),
                  QARNCErrGetLine());
        return -1;
    }
    for (int i = 0; i < sections->nItem; ++i) {
        const char *section = QARNCSzListGet(sections, i);
        if (section == nullptr || section[0] == '\0') {
            continue;
        }
        char value[32] = "";
        if (QARNCFileGetSectionValue(VELM_ADAPTER_CARD_CONF_SHIPPED, section, model, value, sizeof(value)) != 0) {
            // A section with no entry for this model is written as "no", which
            // VELMExternalAdapterCardConf turns into 0.
            snprintf(value, sizeof(value), "no");
        }
        // &hash is passed, so the table may be replaced. The guard's lambda captures hash by
        // reference and frees whatever it points to at exit.
        if (QARNCSzHashSetValue(&hash, section, value) < 0) {
            QARNC_LOG(LOG_ERR, "failed to set key-value pair %s-%s", section, value);
            return -1;
        }
    }
    if (QARNCFileSetPair(VELM_ADAPTER_CARD_CONF_HOST, hash, nullptr) != 0) {
        QARNC_LOG(LOG_ERR, "failed to set pairs to %s", VELM_ADAPTER_CARD_CONF_HOST);
        return -1;
    }
    return 0;
}

}  // namespace

int VELMExternalAdapterCardConf(const char *card, const char *kind)
{
    if (card == nullptr || kind == nullptr) {
        QARNC_LOG(LOG_ERR, "device path should not be NULL");
        return -1;
    }
    char model[32] = "";
    if (VELMHWVersionGet(model, sizeof(model)) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get model name");
        return -1;
    }
    // The trimmed name is the key DigestBuild looks up in each shipped section.
    if (QARNCStrTrim(model, nullptr, " \t\r\n") < 0) {
        QARNC_LOG(LOG_ERR, "Failed to strip model name [%s]", model);
        return -1;
    }
    // Short-circuit: an existing regular host file skips DigestBuild, and only a failed build is
    // an error.
    if (QARNCFileIsRegular(VELM_ADAPTER_CARD_CONF_HOST) != 1 && DigestBuild(model) != 0) {
        QARNC_LOG(LOG_ERR, "failed to generate supported list conf");
        return -1;
    }
    char key[64];
    // Card "C1" with kind "sup_nvme" gives the key "C1_sup_nvme".
    snprintf(key, sizeof(key), "%s_%s", card, kind);
    char value[32] = "";
    // A result of 0 or less means no value was found, so a missing key gives -1 rather than 0.
    if (QARNCFileGetKeyValue(VELM_ADAPTER_CARD_CONF_HOST, key, value, sizeof(value), 0) <= 0) {
        QARNC_LOG(LOG_ERR, "failed to get %s value of %s in %s", kind, card, VELM_ADAPTER_CARD_CONF_HOST);
        return -1;
    }
    // Case is ignored: "YES" or "Yes" gives 1, and any other value, "no" included, gives 0.
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
