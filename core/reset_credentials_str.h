// The standard-string forms of the credential switch (Credential switch in
// qarnc.h): apart from the chief header, so that the library's other sources
// do not compile <string>.
#pragma once

#include <string>

bool ResetCredentialsByNameImplStr(const std::string &name, bool keepSaved);
bool ResetCredentialsByExecutableImplStr(const std::string &path, bool follow);
bool ResetCredentialsByNameStr(const std::string &name, bool keepSaved);
bool ResetCredentialsByExecutableStr(const std::string &path, bool follow);
