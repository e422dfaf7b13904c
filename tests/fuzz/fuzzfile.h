// The readers take a path, as the upload gives them; each input is handed
// over through an in-memory file that is reused across runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

inline std::string fuzzInputPath(const unsigned char* data, size_t size)
{
    static const int fd = memfd_create("lp07-fuzz-input", 0);
    if (fd < 0)
        std::abort();
    if (ftruncate(fd, 0) != 0)
        std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

// A broken promise of the readers' interface is a finding like a crash.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                   \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
