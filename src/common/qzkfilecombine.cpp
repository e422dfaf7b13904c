#include "qzkfilecombine.h"

#include <algorithm>
#include <climits>
#include <cstring>

const char MrSumTagHead[] = "Talvo_TAG";

namespace {

constexpr std::size_t SignatureSize = 9;

// Decodes one UTF-8 sequence at `s`; returns its length, or 0 when ill-formed
// (overlong forms, surrogates and values past U+10FFFF included).
int decodeUtf8(const unsigned char* s, char32_t* out)
{
    unsigned char c = s[0];
    int len;
    char32_t cp;
    if (c < 0x80) {
        *out = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < len; ++i) {
        // A terminator here is not a continuation byte, so a cut sequence stops the loop.
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF
        || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *out = cp;
    return len;
}

// Appends one code point as wide characters; UTF-16 surrogate pairs where wchar_t is 16 bits.
bool putWide(char32_t cp, wchar_t* dest, int* n)
{
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            if (*n + 2 >= MaxWidePath)
                return false;
            cp -= 0x10000;
            dest[(*n)++] = wchar_t(0xD800 + (cp >> 10));
            dest[(*n)++] = wchar_t(0xDC00 + (cp & 0x3FF));
            return true;
        }
    }
    if (*n + 1 >= MaxWidePath)
        return false;
    dest[(*n)++] = wchar_t(cp);
    return true;
}

} // namespace

int UTF8ToUnicode(const char* utf8, wchar_t* unicode)
{
    if (!utf8 || !unicode)
        return 0;
    // Converted into a scratch area first, so that a refused text leaves the destination untouched.
    wchar_t scratch[MaxWidePath];
    int n = 0;
    auto s = reinterpret_cast<const unsigned char*>(utf8);
    while (*s) {
        char32_t cp;
        int len = decodeUtf8(s, &cp);
        if (len == 0 || !putWide(cp, scratch, &n))
            return 0;
        s += len;
    }
    scratch[n++] = L'\0';
    std::memcpy(unicode, scratch, std::size_t(n) * sizeof(wchar_t));
    return 1;
}

QZKFileCombine::QZKFileCombine() = default;

QZKFileCombine::~QZKFileCombine()
{
    closeFile();
}

void QZKFileCombine::closeFile()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

int QZKFileCombine::Read(const char* path)
{
    closeFile();
    m_buffer.clear();
    m_loaded = false;
    m_fileSize = 0;
    if (!path || !*path) {
        m_path.clear();
        return refuse(Problem::NotOpened);
    }
    m_path = path;
    // Reading only: an update must work from a write-protected program folder.
    m_file = openContainer(path);
    return Read();
}

int QZKFileCombine::refuse(Problem problem, int branch)
{
    m_buffer.clear();
    m_loaded = false;
    m_problem = problem;
    m_problemBranch = branch;
    return 0;
}

int QZKFileCombine::Read()
{
    m_buffer.clear();
    m_loaded = false;
    m_problem = Problem::None;
    m_fileSize = 0;
    if (!m_file)
        return refuse(Problem::NotOpened);
    if (std::fseek(m_file, 0, SEEK_END) != 0)
        return refuse(Problem::ReadFailed);
    // After a seek to the end that worked, a position that cannot be told is
    // one that does not fit a long (2 GB where long has 32 bits).
    const long end = std::ftell(m_file);
    if (end < 0)
        return refuse(Problem::TooLarge);
    m_fileSize = end;
    // Before any allocation: a huge file would otherwise be loaded whole first.
    if (m_fileSize > MaxContainerSize)
        return refuse(Problem::TooLarge);
    if (m_fileSize == 0)
        return refuse(Problem::NoSignature);
    if (std::fseek(m_file, 0, SEEK_SET) != 0)
        return refuse(Problem::ReadFailed);
    m_buffer.resize(std::size_t(m_fileSize));
    if (std::fread(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size())
        return refuse(Problem::ReadFailed);
    if (!CheckMrSumTag())
        return refuse(Problem::NoSignature);
    if (!checkLayout())
        return 0;
    m_loaded = true;
    return int(m_fileSize);
}

std::string QZKFileCombine::problemText() const
{
    const std::string branch = "branch " + std::to_string(m_problemBranch);
    switch (m_problem) {
    case Problem::None:
        return {};
    case Problem::NotOpened:
        return "it cannot be opened";
    case Problem::TooLarge:
        return "it is " + std::to_string(m_fileSize) + " bytes, and no firmware container is larger than "
            + std::to_string(MaxContainerSize);
    case Problem::ReadFailed:
        return "it cannot be read";
    case Problem::NoSignature:
        return "it does not start with \"Talvo_TAG\"";
    case Problem::NoBranches:
        return "it holds no branches";
    case Problem::PastTheEnd:
        return m_problemBranch ? branch + " reaches past the end of the file" : "it is cut short";
    case Problem::ChainLoops:
        return "its chain of branch tags loops: " + branch + " is a branch met before";
    case Problem::Overlap:
        return branch + " shares bytes with another branch";
    case Problem::NotCovered:
        return "its branches do not fill the file (a damaged branch count or link)";
    case Problem::PacketsWrap:
        return branch + "'s packet numbers run past 0xFFFF";
    }
    return {};
}

int QZKFileCombine::GetMrFileSize()
{
    if (!m_file || std::fseek(m_file, 0, SEEK_END) != 0)
        return 0;
    long pos = std::ftell(m_file);
    // The interface counts in int; a larger file is no container of ours.
    if (pos < 0 || pos > INT_MAX)
        return 0;
    return int(pos);
}

bool QZKFileCombine::CheckMrSumTag()
{
    if (m_buffer.size() < SignatureSize)
        return false;
    return std::memcmp(m_buffer.data(), MrSumTagHead, SignatureSize) == 0;
}

int QZKFileCombine::GetSumTag(char* dest)
{
    if (!dest || !ensureLoaded())
        return 0;
    std::memcpy(dest, m_buffer.data(), SumTagSize);
    return SumTagSize;
}

int QZKFileCombine::GetBraTag(int index, char* dest)
{
    std::size_t tagPos, dataPos, dataSize;
    if (!dest || !ensureLoaded() || !locateBranch(index, &tagPos, &dataPos, &dataSize))
        return 0;
    std::memcpy(dest, m_buffer.data() + tagPos, BraTagSize);
    return BraTagSize;
}

int QZKFileCombine::GetBraTagData(int index, char* dest)
{
    std::size_t tagPos, dataPos, dataSize;
    if (!dest || !ensureLoaded() || !locateBranch(index, &tagPos, &dataPos, &dataSize))
        return 0;
    std::memcpy(dest, m_buffer.data() + dataPos, dataSize);
    return int(dataSize);
}

bool QZKFileCombine::ensureLoaded()
{
    if (m_loaded)
        return true;
    if (m_path.empty())
        return false;
    std::string path = m_path;
    return Read(path.c_str()) > 0;
}

int QZKFileCombine::branchCount() const
{
    return static_cast<signed char>(m_buffer[SumBranchCountOffset]);
}

std::uint32_t QZKFileCombine::u32At(std::size_t pos) const
{
    const unsigned char* p = m_buffer.data() + pos;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

bool QZKFileCombine::locateBranch(
    int index, std::size_t* tagPos, std::size_t* dataPos, std::size_t* dataSize) const
{
    const std::size_t size = m_buffer.size();
    if (size < SumTagSize || index < 1 || index > branchCount())
        return false;
    // Branch 1 sits right after the summary tag; every later tag is found through its predecessor's link.
    std::size_t tag = SumTagSize;
    for (int k = 1; k < index; ++k) {
        if (tag + BraTagSize > size)
            return false;
        tag = u32At(tag + BraNextTagOffset);
    }
    if (tag + BraTagSize > size)
        return false;
    std::size_t length = u32At(tag + BraDataSizeOffset);
    std::size_t start;
    if (index == 1) {
        start = SumTagSize + BraTagSize; // the tag's own data position is not consulted for branch 1
    } else {
        std::uint32_t posPlusOne = u32At(tag + BraDataPosOffset);
        if (posPlusOne == 0)
            return false;
        start = posPlusOne - 1;
    }
    // Sizes are at most 32 bits each, so the sum cannot wrap a 64-bit size_t.
    if (start > size || length > size - start || length > std::size_t(INT_MAX))
        return false;
    *tagPos = tag;
    *dataPos = start;
    *dataSize = length;
    return true;
}

bool QZKFileCombine::checkLayout()
{
    const std::size_t size = m_buffer.size();
    if (size < SumTagSize)
        return refuse(Problem::PastTheEnd);
    const int count = branchCount();
    if (count <= 0)
        return refuse(Problem::NoBranches);

    struct Area {
        std::size_t start;
        std::size_t end;
        int branch;
    };
    std::vector<Area> areas { { 0, std::size_t(SumTagSize), 0 } };
    std::vector<std::size_t> tags;
    for (int k = 1; k <= count; ++k) {
        std::size_t tagPos, dataPos, dataSize;
        if (!locateBranch(k, &tagPos, &dataPos, &dataSize))
            return refuse(Problem::PastTheEnd, k);
        // A link back to a tag already met would send that branch again.
        if (std::find(tags.begin(), tags.end(), tagPos) != tags.end())
            return refuse(Problem::ChainLoops, k);
        tags.push_back(tagPos);
        areas.push_back({ tagPos, tagPos + BraTagSize, k });
        if (dataSize > 0)
            areas.push_back({ dataPos, dataPos + dataSize, k });
        const std::size_t packets = dataSize / PacketSize;
        const unsigned first = m_buffer[tagPos + BraFirstPacketOffset]
            | unsigned(m_buffer[tagPos + BraFirstPacketOffset + 1]) << 8;
        if (packets > 0 && first + packets - 1 > 0xFFFF)
            return refuse(Problem::PacketsWrap, k);
    }
    // The update's packet count takes every byte after the summary tag that
    // is no tag for branch data: the tags and the data must fill the file,
    // each byte once.
    std::sort(areas.begin(), areas.end(), [](const Area& a, const Area& b) { return a.start < b.start; });
    std::size_t covered = 0;
    for (const Area& area : areas) {
        if (area.start < covered)
            return refuse(Problem::Overlap, area.branch);
        if (area.start > covered)
            return refuse(Problem::NotCovered);
        covered = area.end;
    }
    if (covered != size)
        return refuse(Problem::NotCovered);
    return true;
}
