/*
 * Reads a .Gir container through SampleFile, writing to dest only after the file has opened.
 */
#include "irfile/ampforvxl.h"

#include "irfile/samplefile.h"

AMPForVXL::~AMPForVXL() = default;

bool AMPForVXL::openGirFile(std::string path, unsigned int* dest)
{
    if (!dest)
        return false;
    SampleFile file;
    if (!file.open(path, false))
        return false;
    file.goGetNewIRData(dest);
    return true;
}
