// The one way an IR file becomes the samples an import sends: the WAV reader
// first and, when it refuses the file, the .Gir reader. The application worker
// and lp07ctl's inspector both read files through here, so what the inspector
// shows is what the pedal receives.
#pragma once

#include <string>

class CWavFile;

class IrFileLoader {
public:
    // Words an import run sends per file (four blocks of 512).
    static constexpr int SentWords = 2048;
    // The worker's buffer: a WAV conversion fills 2048 words, a .Gir file 1024.
    static constexpr int BufferWords = 2560;
    static constexpr unsigned short WavBlocks = 4;

    enum class Result {
        Wav, // a WAV file, converted
        Gir, // a .Gir container, read
        WavNotConverted, // a WAV file whose rate, depth or format the conversion refuses
        Refused, // neither reader takes it (missing, unreadable, another format)
    };

    // Fills dest (BufferWords words, cleared here first) from the file at the
    // path given in the local 8-bit encoding. Only Wav and Gir fill it. When
    // the file is refused, *refusal (if given) says why, in a few words.
    static Result load(const std::string& localPath, unsigned int* dest, std::string* refusal = nullptr);

    // Why neither reader takes the file: "no such file", "not a regular file
    // (a FIFO)", "permission denied", "neither a WAV file nor a .Gir container".
    static std::string fileRefusal(const std::string& localPath);

    // How a WAV file's samples are coded, in words: "integer", "float", ...
    static std::string encodingName(const CWavFile& wav);

    static bool accepted(Result result) { return result == Result::Wav || result == Result::Gir; }
};
