#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file whose bytes are written in full and are on the disk before it is
// let go: a short write goes on where it stopped (a full disk is an error, not
// a shorter file), an interrupted one is retried, and sync() returns once the
// data has reached the disk (fdatasync; FlushFileBuffers on Windows).
class DurableFile {
public:
    DurableFile() = default;
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // Opens an existing file (UTF-8 path, see NativePath) for writing, cut to
    // nothing. Every call gives false with the system's reason in *error
    // (when given) on failure.
    bool open(const std::string& path, std::string* error);
    // Makes a new file for writing; *exists (when given) tells a name that
    // is taken already from other failures.
    bool create(const std::string& path, std::string* error, bool* exists = nullptr);
    bool write(const void* data, std::size_t size, std::string* error);
    bool sync(std::string* error);
    bool close(std::string* error = nullptr);
    bool isOpen() const { return m_handle != NoHandle; }

private:
#ifdef _WIN32
    bool openAs(const std::wstring& path, unsigned long disposition, std::string* error, bool* exists);
#endif
    static constexpr std::intptr_t NoHandle = -1;
    // A file descriptor, or a Windows file handle.
    std::intptr_t m_handle = NoHandle;
};
