// The paths of the patch in the end-to-end tests' appliances, and of the
// tools and report files that several test files fake or read.
#pragma once

namespace e2e {

inline constexpr char kPatchDir[] = "/upd@te";
inline constexpr char kProgram[] = "/upd@te/updater";
inline constexpr char kTexts[] = "/upd@te/texts/enu/strings";
inline constexpr char kBiosTool[] = "/upd@te/H2OFFT-Lx64";
inline constexpr char kReason[] = "/tmp/customized_reason";
inline constexpr char kUnique[] = "orx_x86_64_nas4bay";
// The host's cp, where a fake cp of the appliance passes its work on.
inline constexpr char kRealCp[] = "/usr/libexec/real/cp";
inline constexpr char kXqcTool[] = "/var/packages/Hypervale/target/bin/velmxqctool";
inline constexpr char kXqcGuest[] = "/var/packages/Hypervale/target/bin/velmxqcguest";
inline constexpr char kXqcPackagePrepare[] = "/var/packages/Hypervale/target/bin/velmxqcupgradeprepare";
inline constexpr char kXqcOverride[] = "/tmp/xqc.compatibility.record.overwrite.qc";

}  // namespace e2e
