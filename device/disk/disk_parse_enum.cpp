/*
 * Loads disk action entries from an XML file into a DiskActionTable that can grow across several
 * calls. VELMDiskParseEnum parses the file with libxml2 (network access off) and evaluates the
 * caller's XPath. For each matching "disk" element it turns the element's own text into an action
 * through VELMDiskParseAction, then copies the known attributes into the entry's 32-byte fields
 * through FillAttributes and SetField. New entries are appended after table->count, and count
 * advances only for entries whose action parsed. A hard failure frees the table through
 * VELMDiskParseEnumFree. With optional set, a missing or unparsable file or an empty result leaves
 * the table as it was and returns 0.
 */
#include "disk_action.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_scope.h"
#include "qarnc_string.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <syslog.h>

namespace {

// The text of the node's own text children.  Entity references are not
// followed: the files come from outside, and an entity must not bring in
// another file's content.
std::string OwnText(const xmlNode *children)
{
    std::string text;
    // Only the direct siblings starting at children are visited, so text inside nested elements is
    // not collected: <disk>a<b>c</b>d</disk> gives "ad".
    for (const xmlNode *c = children; c != nullptr; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
            text += reinterpret_cast<const char *>(c->content);
        }
    }
    return text;
}

// An attribute value cut to 31 characters, then trimmed of blanks and one
// pair of quotes.
void SetField(char field[32], const std::string &value)
{
    // cut holds at most 31 characters plus the terminator, so a longer value is already shortened
    // before the trim writes into field.
    char cut[32];
    snprintf(cut, sizeof(cut), "%s", value.c_str());
    // On a negative return the field is set to an empty string.
    if (QARNCStrTrimSpace(cut, field) < 0) {
        field[0] = '\0';
    }
}

void FillAttributes(const xmlNode *node, DiskActionEntry *entry)
{
    // Attribute names are compared without regard to case, and unknown names are ignored; a
    // repeated attribute overwrites the earlier one, since each match rewrites its field.
    for (const xmlAttr *a = node->properties; a != nullptr; a = a->next) {
        const char *name = reinterpret_cast<const char *>(a->name);
        std::string value = OwnText(a->children);
        if (strcasecmp(name, "model") == 0) {
            SetField(entry->model, value);
        } else if (strcasecmp(name, "firmware") == 0) {
            SetField(entry->firmware, value);
        } else if (strcasecmp(name, "serial") == 0) {
            SetField(entry->serial, value);
        } else if (strcasecmp(name, "eunit") == 0) {
            SetField(entry->eunit, value);
        } else if (strcasecmp(name, "internal") == 0) {
            // internal is set by the attribute's presence alone and its value is never read, so
            // internal="0" also gives 1.
            entry->internal = 1;
        } else if (strcasecmp(name, "version") == 0) {
            SetField(entry->version, value);
        } else if (strcasecmp(name, "vendor") == 0) {
            SetField(entry->vendor, value);
        } else if (strcasecmp(name, "adaptercard") == 0) {
            SetField(entry->adaptercard, value);
        } else if (strcasecmp(name, "extra_info") == 0) {
            SetField(entry->extraInfo, value);
        }
    }
}

}  // namespace

int VELMDiskParseEnum(const char *path, DiskActionTable *table, const char *xpath, int optional)
{
    // Without a table there is nothing to free, so the call just fails.
    if (table == nullptr) {
        return -1;
    }
    // A missing path or xpath frees whatever the table held, leaving entries null and count 0.
    if (path == nullptr || xpath == nullptr) {
        VELMDiskParseEnumFree(table);
        return -1;
    }

    // Parsed as root from files shipped outside the system: no network, no
    // external DTD and no entity substitution.
    xmlDoc *doc = nullptr;
    // Only when QARNCFileIsRegular returns 1 is the file handed to libxml2; otherwise doc stays
    // null and the call takes the same route as a parse error.
    if (QARNCFileIsRegular(path) == 1) {
        doc = xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
    if (doc == nullptr) {
        if (optional) {
            return 0;
        }
        QARNC_LOG(LOG_ERR, "Error: unable to parse file [%s]", path);
        VELMDiskParseEnumFree(table);
        return -1;
    }

    // The scope guards release the result, the context and the document in the reverse of their
    // creation on every return below, including the early ones.
    QARNCScopeExit freeDoc([&] { xmlFreeDoc(doc); });
    xmlXPathContext *ctx = xmlXPathNewContext(doc);
    if (ctx == nullptr) {
        QARNC_LOG(LOG_ERR, "Error: unable to create new XPath context");
        VELMDiskParseEnumFree(table);
        return -1;
    }
    QARNCScopeExit freeCtx([&] { xmlXPathFreeContext(ctx); });
    xmlXPathObject *result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(xpath), ctx);
    if (result == nullptr) {
        QARNC_LOG(LOG_ERR, "Error: unable to evaluate xpath expression %s", xpath);
        VELMDiskParseEnumFree(table);
        return -1;
    }
    QARNCScopeExit freeResult([&] { xmlXPathFreeObject(result); });
    int n = 0;
    // A result that is not a node set, such as a number or a string from the expression, counts as
    // zero nodes.
    if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
        n = result->nodesetval->nodeNr;
    }
    if (n <= 0) {
        if (optional) {
            return 0;
        }
        QARNC_LOG(LOG_ERR, "Error: [%s] result nodes is %d", xpath, 0);
        VELMDiskParseEnumFree(table);
        return -1;
    }

    // Room for the existing entries plus every node found, even nodes that later turn out not to
    // be <disk>: a count of 3 and 5 nodes gives 8 entries.
    size_t bytes = sizeof(DiskActionEntry) * (static_cast<size_t>(table->count) + static_cast<size_t>(n));
    DiskActionEntry *entries = nullptr;
    if (table->entries != nullptr) {
        entries = static_cast<DiskActionEntry *>(realloc(table->entries, bytes));
        // A failed realloc leaves the old block in table->entries, so an optional file keeps the
        // earlier entries intact.
        if (entries == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to realloc size [%zd], ignore this file %s", static_cast<ssize_t>(bytes),
                      path);
            if (optional) {
                return 0;
            }
            VELMDiskParseEnumFree(table);
            return -1;
        }
    } else {
        // A table without entries starts from zero whatever its count said, so the new block holds
        // exactly n entries.
        table->count = 0;
        bytes = sizeof(DiskActionEntry) * static_cast<size_t>(n);
        entries = static_cast<DiskActionEntry *>(malloc(bytes));
        if (entries == nullptr) {
            QARNC_LOG(LOG_ERR, "malloc error size [%zd]", static_cast<ssize_t>(bytes));
            return -1;
        }
    }
    // Only the new tail is zeroed, and entries already in the table keep their values; this
    // matters because FillAttributes sets only the attributes that are present.
    memset(entries + table->count, 0, sizeof(DiskActionEntry) * static_cast<size_t>(n));
    table->entries = entries;

    for (int i = 0; i < n; ++i) {
        const xmlNode *node = result->nodesetval->nodeTab[i];
        // Nodes that are not elements named "disk" (compared without regard to case) are skipped,
        // and their slot stays zeroed past count.
        if (node == nullptr || node->type != XML_ELEMENT_NODE ||
            strcasecmp(reinterpret_cast<const char *>(node->name), "disk") != 0) {
            continue;
        }
        std::string text = OwnText(node->children);
        // An element with no text of its own gives no action and takes no entry.
        if (text.empty()) {
            continue;
        }
        DiskActionEntry *entry = &table->entries[table->count];
        // The entry is filled in place at index count. When parsing fails it is zeroed again so
        // the next node finds a clean slot, and count does not advance.
        if (VELMDiskParseAction(text.c_str(), &entry->action, entry->actionName, sizeof(entry->actionName)) != 0) {
            memset(entry, 0, sizeof(*entry));
            continue;
        }
        FillAttributes(node, entry);
        table->count += 1;
    }
    // Returns success even when no node produced an entry.
    return 0;
}
