// QZKFileCombine on arbitrary bytes, asked as the update worker asks it: the
// summary tag, every branch tag, every branch's data into a buffer sized from
// that tag. Checks: an accepted file carries the signature and at least one
// branch; every branch's tag and data are where the chain of tags puts them,
// inside the file, and are copied byte for byte; branch numbers outside 1 to N
// and a refused file give 0 and write nothing. The first line of the input,
// taken as a path, also goes through UTF8ToUnicode, which must stay inside
// its 260 characters.
#include "common/qzkfilecombine.h"
#include "fuzzfile.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr unsigned char Sentinel = 0xA5;

std::uint32_t u32At(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

bool untouched(const std::vector<char>& v, std::size_t from = 0)
{
    for (std::size_t i = from; i < v.size(); ++i)
        if ((unsigned char)v[i] != Sentinel)
            return false;
    return true;
}

void checkWidePath(const unsigned char* data, std::size_t size)
{
    std::size_t n = 0;
    while (n < size && n < 1200 && data[n] != '\n' && data[n] != 0)
        ++n;
    const std::string text(reinterpret_cast<const char*>(data), n);
    constexpr wchar_t Guard = wchar_t(0x5A5A);
    std::vector<wchar_t> wide(MaxWidePath + 16, Guard);
    const int ok = UTF8ToUnicode(text.c_str(), wide.data());
    for (std::size_t i = MaxWidePath; i < wide.size(); ++i)
        FUZZ_CHECK(wide[i] == Guard);
    if (ok) {
        FUZZ_CHECK(std::wmemchr(wide.data(), L'\0', MaxWidePath) != nullptr);
        FUZZ_CHECK(text.empty() == (wide[0] == L'\0'));
    } else {
        for (std::size_t i = 0; i < wide.size(); ++i)
            FUZZ_CHECK(wide[i] == Guard);
    }
}

// Where branch k's tag sits, following the chain as the container defines it.
std::size_t tagOffset(const unsigned char* file, int k)
{
    std::size_t tag = QZKFileCombine::SumTagSize;
    for (int j = 1; j < k; ++j)
        tag = u32At(file + tag + QZKFileCombine::BraNextTagOffset);
    return tag;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    checkWidePath(data, size);

    QZKFileCombine reader;
    const int read = reader.Read(fuzzInputPath(data, size).c_str());
    FUZZ_CHECK(read == 0 || std::size_t(read) == size);

    std::vector<char> sum(QZKFileCombine::SumTagSize + 8, char(Sentinel));
    const int sumSize = reader.GetSumTag(sum.data());
    if (read == 0) {
        FUZZ_CHECK(sumSize == 0 && untouched(sum));
        std::vector<char> tag(QZKFileCombine::BraTagSize, char(Sentinel));
        FUZZ_CHECK(reader.GetBraTag(1, tag.data()) == 0 && untouched(tag));
        FUZZ_CHECK(reader.GetBraTagData(1, tag.data()) == 0 && untouched(tag));
        return 0;
    }

    FUZZ_CHECK(size >= std::size_t(QZKFileCombine::SumTagSize) && std::memcmp(data, MrSumTagHead, 9) == 0);
    FUZZ_CHECK(sumSize == QZKFileCombine::SumTagSize);
    FUZZ_CHECK(std::memcmp(sum.data(), data, QZKFileCombine::SumTagSize) == 0);
    FUZZ_CHECK(untouched(sum, QZKFileCombine::SumTagSize));
    const int branches = static_cast<signed char>(data[QZKFileCombine::SumBranchCountOffset]);
    FUZZ_CHECK(branches >= 1);

    std::vector<char> tag(QZKFileCombine::BraTagSize + 8);
    for (int k : { -1, 0, branches + 1 }) {
        std::fill(tag.begin(), tag.end(), char(Sentinel));
        FUZZ_CHECK(reader.GetBraTag(k, tag.data()) == 0 && untouched(tag));
        FUZZ_CHECK(reader.GetBraTagData(k, tag.data()) == 0 && untouched(tag));
    }

    for (int k = 1; k <= branches; ++k) {
        std::fill(tag.begin(), tag.end(), char(Sentinel));
        FUZZ_CHECK(reader.GetBraTag(k, tag.data()) == QZKFileCombine::BraTagSize);
        FUZZ_CHECK(untouched(tag, QZKFileCombine::BraTagSize));
        const std::size_t at = tagOffset(data, k);
        FUZZ_CHECK(at + QZKFileCombine::BraTagSize <= size);
        FUZZ_CHECK(std::memcmp(tag.data(), data + at, QZKFileCombine::BraTagSize) == 0);

        // The worker sizes the destination from the tag's data size, as here.
        const auto* t = reinterpret_cast<const unsigned char*>(tag.data());
        const std::uint32_t length = u32At(t + QZKFileCombine::BraDataSizeOffset);
        const std::size_t start = k == 1 ? QZKFileCombine::SumTagSize + QZKFileCombine::BraTagSize
                                         : std::size_t(u32At(t + QZKFileCombine::BraDataPosOffset)) - 1;
        FUZZ_CHECK(start <= size && length <= size - start);
        std::vector<char> branch(std::size_t(length) + 8, char(Sentinel));
        FUZZ_CHECK(reader.GetBraTagData(k, branch.data()) == int(length));
        FUZZ_CHECK(length == 0 || std::memcmp(branch.data(), data + start, length) == 0);
        FUZZ_CHECK(untouched(branch, length));
    }
    return 0;
}
