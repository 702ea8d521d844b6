#include "servicecfg.h"

namespace {

// "custom" here is the runtime file's top-level array of resource names,
// not the "custom" below "required_resource" of the base file.
const ServiceCfgInfoType kInfoTypes[] = {
    {ServiceCfgInfoVolume, "volume", "required_resource", ServiceCfgFileOverride},
    {ServiceCfgInfoShare, "share", "required_resource", ServiceCfgFileOverride},
    {ServiceCfgInfoCustom, "custom", nullptr, ServiceCfgFileRuntime},
    {ServiceCfgInfoUpstart, "upstart", "init_job_map", ServiceCfgFileOverride},
    {ServiceCfgInfoSysv, "sysv", "init_job_map", ServiceCfgFileOverride},
    {ServiceCfgInfoRequiredService, "required_velmservice", nullptr, ServiceCfgFileOverride},
    {ServiceCfgInfoConflictService, "conflict_velmservice", nullptr, ServiceCfgFileOverride},
    {ServiceCfgInfoFirewallSection, "firewall_section_map", nullptr, ServiceCfgFileOverride},
    {ServiceCfgInfoRequestService, "request_service", nullptr, ServiceCfgFileOverride},
    {0, nullptr, nullptr, 0},
};

}  // namespace

const ServiceCfgInfoType *VELMServiceCfgInfoTypeTableGet()
{
    return kInfoTypes;
}
