// Private helper of the build banner.
#pragma once

#include <cstdio>

// Writes the banner for a build date of the form "Mmm dd yyyy": the year is
// the word after the last blank; a date without a blank writes nothing.
void qarncBannerWrite(FILE *out, const char *buildDate);
