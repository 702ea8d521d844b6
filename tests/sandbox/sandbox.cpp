#include "sandbox.h"

namespace sandbox {

std::string Appliance::host(const std::string &path) const
{
    return root_ + path;
}

}  // namespace sandbox
