// Entry point of the .Gir reader for the IR upload.
#pragma once

#include <string>

class AMPForVXL {
public:
    virtual ~AMPForVXL();

    // Fills words 0..1023 of dest with the container's IR; on false dest is
    // untouched.
    bool openGirFile(std::string path, unsigned int* dest);
};
