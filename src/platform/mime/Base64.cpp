/*
 * Counts base64 letters and padding over bytes that arrive in pieces, and works out the decoded
 * size from those two counts alone. Base64Count::Add hands stretches read before any padding to
 * Base64Run, which picks the loop the processor can run. The 32-byte loop leaves its tail to the
 * 16-byte one, and that one to the byte table, so the three must agree on what is a letter and
 * what is white space. Once irregular is set it stays set, and Size answers -1 from then on.
 */
#include "platform/mime/Base64.h"

#include <array>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace mime {
namespace {

// 1: a letter of the base64 alphabet; 0: white space; 2: anything else, '=' included.
const std::array<unsigned char, 256> kBase64Kind = [] {
    std::array<unsigned char, 256> table{};
    table.fill(2);
    for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
        table[c] = 1;
    for (unsigned char c : std::string_view(" \t\r\n"))
        table[c] = 0;
    return table;
}();

const unsigned char* RunBytes(const unsigned char* at, const unsigned char* end, std::int64_t* letters)
{
    // The table's 1 or 0 is added as it stands, so white space moves at on without being counted.
    for (; at < end && kBase64Kind[*at] != 2; ++at)
        *letters += kBase64Kind[*at];
    return at;
}

#if defined(__SSE2__)
const unsigned char* RunSse2(const unsigned char* at, const unsigned char* end, std::int64_t* letters)
{
    // c - low < count, unsigned, as a signed compare of bytes moved by 128
    const auto within = [](__m128i c, char low, char count) {
        // SSE2 compares bytes as signed, so the range is moved to start at -128. For low 'a' and
        // count 26 the limit is -102: 'a' becomes -128 and 'z' -103, both below it, while '{'
        // becomes -102 and fails.
        return _mm_cmplt_epi8(_mm_add_epi8(c, _mm_set1_epi8(static_cast<char>(0x80 - low))),
                              _mm_set1_epi8(static_cast<char>(count - 0x80)));
    };
    for (; end - at >= 16; at += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Setting bit 0x20 folds 'A'..'Z' onto 'a'..'z', so one range test covers both cases.
        // Digits are tested on the unfolded byte, since 0x10 with that bit set would pass for '0'.
        const __m128i letter =
            _mm_or_si128(_mm_or_si128(within(_mm_or_si128(c, _mm_set1_epi8(0x20)), 'a', 26), within(c, '0', 10)),
                         _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('+')), _mm_cmpeq_epi8(c, _mm_set1_epi8('/'))));
        const __m128i space =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\r'))),
                         _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\t'))));
        const unsigned valid = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, space)));
        const unsigned letterBits = static_cast<unsigned>(_mm_movemask_epi8(letter));
        // A zero bit in valid marks a byte that ends the run. The lowest one is the earliest in
        // memory, and only letters below it are counted: with first 3 the mask is 0b111.
        if (valid != 0xFFFF) {
            const unsigned first = static_cast<unsigned>(__builtin_ctz(~valid));
            *letters += __builtin_popcount(letterBits & ((1u << first) - 1));
            return at + first;
        }
        *letters += __builtin_popcount(letterBits);
    }
    return RunBytes(at, end, letters);
}

// AVX2 has a signed greater-than compare for bytes but no less-than, so the operands stand the
// other way round from the SSE2 test.
__attribute__((target("avx2"))) inline __m256i Within(__m256i c, char low, char count)
{
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(count - 0x80)),
                             _mm256_add_epi8(c, _mm256_set1_epi8(static_cast<char>(0x80 - low))));
}

__attribute__((target("avx2,popcnt"))) const unsigned char* RunAvx2(const unsigned char* at, const unsigned char* end,
                                                                    std::int64_t* letters)
{
    for (; end - at >= 32; at += 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i letter = _mm256_or_si256(
            _mm256_or_si256(Within(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), 'a', 26), Within(c, '0', 10)),
            _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('+')), _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'))));
        const __m256i space = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(c, _mm256_set1_epi8('\r'))),
            _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(c, _mm256_set1_epi8('\t'))));
        const auto valid = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(letter, space)));
        const auto letterBits = static_cast<unsigned>(_mm256_movemask_epi8(letter));
        if (valid != 0xFFFFFFFFu) {
            // first can be 0 to 31. Zero is handled apart because a shift of a 32-bit value by 32
            // is undefined.
            const unsigned first = static_cast<unsigned>(__builtin_ctz(~valid));
            *letters += __builtin_popcount(first == 0 ? 0u : letterBits & (0xFFFFFFFFu >> (32 - first)));
            return at + first;
        }
        *letters += __builtin_popcount(letterBits);
    }
    return RunSse2(at, end, letters);
}
#endif

} // namespace

const unsigned char* Base64Run(const unsigned char* at, const unsigned char* end, std::int64_t* letters)
{
#if defined(__SSE2__)
    // Both features are asked for because RunAvx2 is compiled for both. The answer is kept after
    // the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return avx2 ? RunAvx2(at, end, letters) : RunSse2(at, end, letters);
#else
    return RunBytes(at, end, letters);
#endif
}

bool Base64Count::Add(const unsigned char* at, const unsigned char* end)
{
    while (at < end && !irregular) {
        if (padding == 0) {
            at = Base64Run(at, end, &letters);
            if (at == end)
                break;
        }
        const unsigned char c = *at++;
        // One or two '=' are padding, a third is irregular. White space among or after them has
        // kind 0 and passes uncounted.
        if (c == '=')
            irregular = ++padding > 2;
        else if (kBase64Kind[c] != 0) // a letter after the padding, or no letter at all
            irregular = true;
    }
    return !irregular;
}

std::int64_t Base64Count::Size() const
{
    if (irregular || (letters + padding) % 4 != 0)
        return -1;
    // Six letters and two '=' make two quartets: 8 / 4 * 3 - 2 = 4 bytes. No input at all gives 0,
    // not -1.
    return (letters + padding) / 4 * 3 - padding;
}

} // namespace mime
