/*
 * Replaces one list-valued setting in one of a service's configuration files and writes the file
 * back. The type bit picks a table row, which gives the file type, the key and an optional
 * top-level parent object. The file's root object is read, and the parent is created when it is
 * missing or is not an object. The old key is then removed, and a new string array is added unless
 * the list is NULL or empty. The whole root goes back through VELMServiceCfgRootObjectSet, and
 * every exit after the read drops the reference to root.
 */
#include "servicecfg.h"
#include "servicecfg_internal.h"

int VELMServiceCfgConfigInfoSet(const char *service, int typeBit, const SzList *list)
{
    const ServiceCfgInfoType *row = ServiceCfgInfoTypeFind(typeBit);
    if (service == nullptr || row == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    json_object *root = VELMServiceCfgRootObjectGet(service, row->fileType);
    if (root == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to get json object for set service config info");
        return -1;
    }
    json_object *holder = root;
    if (row->parent != nullptr) {
        if (!json_object_object_get_ex(root, row->parent, &holder) || !json_object_is_type(holder, json_type_object)) {
            holder = json_object_new_object();
            if (holder == nullptr || json_object_object_add(root, row->parent, holder) != 0) {
                if (holder != nullptr) {
                    json_object_put(holder);
                }
                QARNC_ERR(VelmErrOutOfMemory);
                json_object_put(root);
                return -1;
            }
        }
    }
    // Deleting first means a NULL or empty list clears the setting instead of leaving the old
    // array in place.
    json_object_object_del(holder, row->key);
    if (list != nullptr && list->nItem > 0) {
        json_object *array = json_object_new_array();
        bool built = array != nullptr;
        for (int i = 0; built && i < list->nItem; ++i) {
            // Items equal to the list's pEmpty pointer are skipped, so a list of three items with
            // one gap gives an array of two strings.
            if (list->item[i] == list->pEmpty) {
                continue;   // a gap, no item
            }
            json_object *text = json_object_new_string(list->item[i]);
            if (text == nullptr || json_object_array_add(array, text) != 0) {
                if (text != nullptr) {
                    json_object_put(text);
                }
                built = false;
            }
        }
        if (built && json_object_object_add(holder, row->key, array) == 0) {
            array = nullptr;   // the object holds it now
        } else {
            built = false;
        }
        // Still set only when the array was never handed to holder; on success it was cleared
        // above.
        if (array != nullptr) {
            json_object_put(array);
        }
        if (!built) {
            QARNC_ERR(VelmErrOutOfMemory);
            json_object_put(root);
            return -1;
        }
    }
    int result = VELMServiceCfgRootObjectSet(service, root, row->fileType);
    json_object_put(root);
    return result;
}
