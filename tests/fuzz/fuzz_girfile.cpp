// AMPForVXL::openGirFile on arbitrary bytes: no read outside the file, no
// allocation beyond it, 1024 24-bit words on success, nothing written on
// refusal.
#include "fuzzfile.h"
#include "irfile/ampforvxl.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    constexpr unsigned int Sentinel = 0xA5A5A5A5u;
    std::vector<unsigned int> dest(2560, Sentinel);
    AMPForVXL amp;
    if (amp.openGirFile(fuzzInputPath(data, size), dest.data())) {
        for (size_t i = 0; i < 1024; ++i)
            FUZZ_CHECK((dest[i] & 0xFF000000u) == 0);
        for (size_t i = 1024; i < dest.size(); ++i)
            FUZZ_CHECK(dest[i] == Sentinel);
    } else {
        for (unsigned int w : dest)
            FUZZ_CHECK(w == Sentinel);
    }
    return 0;
}
