// Test helper: the items of a string list as standard strings.
#pragma once
#include "qarnc.h"

#include <string>
#include <vector>

using Items = std::vector<std::string>;

inline Items items(const SzList *list)
{
    Items out;
    for (int i = 0; i < list->nItem; i++) {
        out.emplace_back(list->item[i]);
    }
    return out;
}
