// How the pre hooks read what the HA package's tool, the web API runner and
// the peer answer, so that the readers can be run on prepared answers.
#pragma once

#include <cstddef>
#include <cstdio>

// One word of a tool's output, as fscanf's "%Ns" reads it into size bytes
// (N = size - 1); true when a word that is not empty was read.
bool UPDTToolWordRead(FILE *stream, char *word, size_t size);
// The first line of the peer's replication address (size bytes, its line end
// cut); true when it is not empty.
bool UPDTDrbdAddressRead(FILE *stream, char *address, size_t size);
// The peer's host name from the first line of "--remote-name" (size bytes,
// its line end cut); false when there is no line or it is empty.
bool UPDTRemoteHostRead(FILE *stream, char *host, size_t size);
// The local setting from the web API's answer text: true with *enabled when
// it is an object whose object "data" has the boolean
// "enable_spectre_meltdown_mitigation".
bool UPDTKptiSettingParse(const char *text, bool *enabled);
// True when the peer's answer text is an object with the boolean "success"
// set to true.
bool UPDTRemoteAnswerConfirmed(const char *text);
