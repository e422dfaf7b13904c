// Reader of the firmware container LP07.mr: a 128-byte summary tag, then one
// 512-byte branch tag per firmware branch, each followed by its data. Plain
// C++ on purpose: it parses bytes from outside and must stay easy to fuzz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Signature at the start of the container and of every branch tag (9 chars, no terminator on disk).
extern const char MrSumTagHead[];

// Converts a zero-terminated UTF-8 text into a zero-terminated wide text at
// `unicode`, which must hold MaxWidePath characters. Returns 1 on success, 0
// when the text is not valid UTF-8 or needs more than MaxWidePath characters
// with its terminator (nothing is written past the limit).
constexpr int MaxWidePath = 260;
int UTF8ToUnicode(const char* utf8, wchar_t* unicode);

class QZKFileCombine {
public:
    static constexpr int SumTagSize = 128;
    static constexpr int BraTagSize = 512;

    // Summary tag fields.
    static constexpr int SumProductOffset = 9;
    static constexpr int SumProductSize = 32;
    static constexpr int SumStartCmdOffset = 41;
    static constexpr int SumStartReplyOffset = 42;
    static constexpr int SumBranchCountOffset = 47;
    static constexpr int SumStartParamOffset = 48;

    // Branch tag fields.
    static constexpr int BraDataPosOffset = 9;
    static constexpr int BraNextTagOffset = 13;
    static constexpr int BraDataSizeOffset = 17;
    static constexpr int BraDataCmdOffset = 21;
    static constexpr int BraReplyCmdOffset = 22;
    static constexpr int BraFirstPacketOffset = 27;

    // The update sends each branch in packets of this size, numbered with 16 bits.
    static constexpr int PacketSize = 512;
    // Larger containers are refused before a byte is read. Packet numbers are
    // 16 bits and must not wrap, so 65536 packets of 512 bytes (32 MiB) is the
    // most firmware the update can number; with the summary tag and the most
    // branch tags a container can have (127), no container of ours is larger.
    static constexpr long long MaxContainerSize = SumTagSize + 127LL * BraTagSize + 65536LL * PacketSize;

    // Why the last Read() refused the container.
    enum class Problem {
        None,
        NotOpened, // no path, or the file cannot be opened
        TooLarge, // larger than MaxContainerSize
        ReadFailed,
        NoSignature, // the first 9 bytes are not "Talvo_TAG"
        NoBranches, // a branch count of 0 or below
        PastTheEnd, // a tag or a branch's data reaches past the end of the file
        ChainLoops, // the next-tag fields lead back to a tag already met
        Overlap, // two tags or data areas share bytes
        NotCovered, // bytes that belong to no tag and no branch's data
        PacketsWrap, // a branch's packet numbers run past 0xFFFF
    };

    QZKFileCombine();
    ~QZKFileCombine();
    QZKFileCombine(const QZKFileCombine&) = delete;
    QZKFileCombine& operator=(const QZKFileCombine&) = delete;

    // Opens the UTF-8 path for reading only and loads it; see Read().
    int Read(const char* path);
    // Loads the open file. Returns its size, or 0 when there is no open file,
    // it is too large, the signature does not match, or its structure does not
    // add up: the tags and data of its branches must fill the file after the
    // summary tag exactly, each byte once (the update counts its packets from
    // the file's size on that assumption, and the container carries no
    // checksum that would tell a damaged count or link), the chain of tags may
    // not loop, and no branch's packet numbers may wrap. problem() says why.
    int Read();
    int GetMrFileSize();
    bool CheckMrSumTag();

    Problem problem() const { return m_problem; }
    // A short lower-case sentence for problem(), with the branch it concerns.
    std::string problemText() const;
    // The size of the file the last Read() looked at (also when it was refused).
    long long fileSize() const { return m_fileSize; }

    int GetSumTag(char* dest);
    int GetBraTag(int index, char* dest);
    int GetBraTagData(int index, char* dest);

private:
    bool ensureLoaded();
    bool checkLayout();
    int refuse(Problem problem, int branch = 0);
    int branchCount() const;
    // File offsets of branch `index`'s tag and data, and its data size; false when out of range.
    bool locateBranch(int index, std::size_t* tagPos, std::size_t* dataPos, std::size_t* dataSize) const;
    std::uint32_t u32At(std::size_t pos) const;
    void closeFile();
    // Opens the UTF-8 path for reading: by its wide form (UTF8ToUnicode) on
    // Windows, as it is elsewhere. Null when it cannot be opened.
    static std::FILE* openContainer(const char* path);

    std::FILE* m_file = nullptr;
    std::vector<unsigned char> m_buffer;
    bool m_loaded = false;
    Problem m_problem = Problem::None;
    int m_problemBranch = 0;
    long long m_fileSize = 0;
    std::string m_path;
};
