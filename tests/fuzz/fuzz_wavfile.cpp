// CWavFile::OpenIRFile + GetIRData on arbitrary bytes: no read outside the
// file, every word a 24-bit value, nothing written past n x 512 words, and a
// refused conversion leaves the destination untouched.
#include "fuzzfile.h"
#include "irfile/cwavfile.h"

#include <vector>

namespace {
constexpr unsigned int Sentinel = 0xA5A5A5A5u;

void checkConversion(CWavFile& wav, unsigned short factor)
{
    const size_t words = size_t(factor) * 512;
    std::vector<unsigned int> dest(words + 64, Sentinel);
    if (wav.GetIRData(dest.data(), factor)) {
        for (size_t i = 0; i < words; ++i)
            FUZZ_CHECK((dest[i] & 0xFF000000u) == 0);
        for (size_t i = words; i < dest.size(); ++i)
            FUZZ_CHECK(dest[i] == Sentinel);
    } else {
        for (unsigned int w : dest)
            FUZZ_CHECK(w == Sentinel);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    CWavFile wav;
    if (!wav.OpenIRFile(fuzzInputPath(data, size))) {
        FUZZ_CHECK(!wav.isOpened());
        std::vector<unsigned int> dest(2048, Sentinel);
        FUZZ_CHECK(!wav.GetIRData(dest.data(), 4));
        return 0;
    }
    checkConversion(wav, 4); // what the upload asks for
    checkConversion(wav, 1); // the same object again, a smaller window
    return 0;
}
