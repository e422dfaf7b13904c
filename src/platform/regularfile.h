#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// A file opened for reading only when it is a regular file. What a user or a
// folder hands over may be a FIFO with no writer (open() would wait for
// ever), a device, a directory, or a link to somewhere else: each is refused
// before it is opened, and checked again on the descriptor once it is.
//
// Paths are std::filesystem::path: local 8-bit bytes on POSIX, wide
// characters on Windows. No call here prints or logs; errorText() is a short
// lower-case reason ("not a regular file (a FIFO)") a caller puts after the
// file's name.
struct RegularFileOptions {
    // Larger files are refused before a byte is read.
    std::uint64_t maxSize = UINT64_MAX;
    // When not empty, the file must lie in this folder (or below it) once
    // every link on its path is resolved: a link inside a backup folder
    // to a file elsewhere is refused, one to a sibling is followed.
    std::filesystem::path confineTo;
};

class RegularFile {
public:
    enum class Problem {
        None,
        NoSuchFile,
        NotRegular, // FIFO, device, socket, directory
        LinkOutside, // a link (or ".." path) leading out of the confining folder
        TooLarge, // larger than RegularFileOptions::maxSize
        NoPermission,
        ReadFailed, // an I/O error, or the file shrank under the reader
    };

    using Options = RegularFileOptions;

    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // False with problem() set when the file is refused or cannot be opened.
    bool open(const std::filesystem::path& path, const Options& options = {});
    void close();
    bool isOpen() const;

    Problem problem() const { return m_problem; }
    // The system's error number behind problem() (0 when the refusal is ours).
    int systemError() const { return m_systemError; }
    // "no such file", "not a regular file (a FIFO)", "permission denied", ...
    std::string errorText() const;
    static std::string problemText(Problem problem, int systemError = 0, const std::string& kind = {});

    // The size when it was opened.
    std::uint64_t size() const { return m_size; }
    // Exactly count bytes at offset; false (problem() ReadFailed) on an
    // error or when the file ends first.
    bool readAt(std::uint64_t offset, void* dest, std::size_t count);
    // The whole file (its size was checked against maxSize at open()).
    bool readAll(std::vector<unsigned char>& out);
    // Hands the open file to stdio for a reader written for it; this object
    // is closed afterwards. Null (and closed) on failure.
    std::FILE* releaseToStdio();

    // Opens, checks and reads a whole file in one call.
    static bool readFile(const std::filesystem::path& path, std::vector<unsigned char>& out,
        const Options& options = {}, std::string* error = nullptr);

private:
    // The platform's fdopen() for reading.
    static std::FILE* stdioOf(int fd);
    // What an errno (the C runtime's on every platform) means for a reader.
    static Problem problemOf(int error);
    // Closed, with no problem: where open() begins.
    void startOver();
    bool refuse(Problem problem, int systemError = 0, std::string kind = {});

    int m_fd = -1;
    std::uint64_t m_size = 0;
    Problem m_problem = Problem::None;
    int m_systemError = 0;
    std::string m_kind; // what a refused non-regular file is ("a FIFO")
};
