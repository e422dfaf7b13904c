#include "irfile/irfileloader.h"

#include "irfile/ampforvxl.h"
#include "irfile/cwavfile.h"

#include <algorithm>

IrFileLoader::Result IrFileLoader::load(const std::string& localPath, unsigned int* dest)
{
    if (!dest)
        return Result::Refused;
    std::fill(dest, dest + BufferWords, 0u);
    // The reader is chosen by trying, not by extension: a file the WAV reader
    // refuses may still be a .Gir container.
    CWavFile wav;
    if (wav.OpenIRFile(localPath))
        return wav.GetIRData(dest, WavBlocks) ? Result::Wav : Result::WavNotConverted;
    AMPForVXL gir;
    return gir.openGirFile(localPath, dest) ? Result::Gir : Result::Refused;
}
