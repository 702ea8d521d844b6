#include "banner_internal.h"
#include "qarnc_string.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr unsigned char kBannerKey = 0x5A;

// The banner texts are kept encoded, so that they cannot be found or patched
// in the binary as plain strings.
template <size_t N>
struct EncodedText {
    unsigned char bytes[N - 1];
    constexpr explicit EncodedText(const char (&text)[N]) : bytes{}
    {
        for (size_t i = 0; i + 1 < N; i++) {
            bytes[i] = static_cast<unsigned char>(text[i]) ^ kBannerKey;
        }
    }
};

constexpr EncodedText kBannerHead("ORX updater, Copyright (c) 2000-");
constexpr EncodedText kBannerTail(" ORX. All rights reserved.");

template <size_t N>
void writeDecoded(FILE *out, const EncodedText<N> &text)
{
    for (unsigned char c : text.bytes) {
        fputc(c ^ kBannerKey, out);  // NOLINT(cert-err33-c) the console banner
    }
}

} // namespace

void qarncBannerWrite(FILE *out, const char *buildDate)
{
    const char *lastBlank = strrchr(buildDate, ' ');
    if (!lastBlank) {
        return;
    }
    writeDecoded(out, kBannerHead);
    fputs(lastBlank + 1, out);  // NOLINT(cert-err33-c) the console banner
    writeDecoded(out, kBannerTail);
    fputc('\n', out);  // NOLINT(cert-err33-c) the console banner
}

void QARNCBannerPrint()
{
    qarncBannerWrite(stdout, __DATE__);
}
