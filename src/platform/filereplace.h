#pragma once

#include <string>

// Puts a file in the place of another in one step, so that a reader finds
// the old file or the new one and never neither. POSIX rename() does that;
// Windows' rename refuses an existing target, so there the move is asked to
// replace it, and to be on the disk when it returns.
class FileReplace {
public:
    // Both paths UTF-8 (see NativePath) on the same volume; false with the
    // system's reason in *error (when given) on failure, `to` left as it was.
    static bool replace(const std::string& from, const std::string& to, std::string* error);
};
