/*
 * Checks a JSON string's text 64 bytes at a time and finds its closing quote, using the widest of
 * four builds the processor can run, chosen on the first call to scan_string_in_blocks. Each
 * build's namespace supplies block_masks and escape_masks, which mark byte classes as bits of a
 * 64-bit mask. It also supplies utf8_errors and the flags kBlockUtf8 and kBranchless, then
 * includes the loop file under its own UVO_SCAN_TARGET. The AVX2 and AVX-512 builds find
 * one-letter escapes by nibble lookups and check UTF-8 per block with three nibble tables and a
 * continuation rule; the portable and SSE2 builds give a stub.
 */
#include "transcripts/string_scan.hpp"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "transcripts/json_escapes.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define UVO_X86 1
#endif

namespace uvo {
namespace {

struct BlockMasks {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
  std::uint64_t controls = 0;  // below 0x20, never allowed raw in a string
  std::uint64_t non_ascii = 0;
};

struct EscapeMasks {
  std::uint64_t one_letter = 0;  // " \ / b f n r t
  std::uint64_t unicode = 0;     // u
};

constexpr char kOneLetterEscapes[] = {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'};

// The one-letter escapes by nibbles: a byte is one when the groups of its high nibble and of its
// low nibble meet (2_: " / · 5_: \ · 6_: b f n · 7_: r t).
alignas(16) constexpr std::uint8_t kEscapeHigh[16] = {0, 0, 1, 0, 0, 2, 4, 8,
                                                      0, 0, 0, 0, 0, 0, 0, 0};
// Worked: 'n' is 0x6E, with high entry 4 and low entry 4, AND 4, so it is marked; 'R' is 0x52,
// high 2 against low 1|4|8, AND 0, so it is not. Bytes 0x80 and up have high entry 0.
alignas(16) constexpr std::uint8_t kEscapeLow[16] = {0, 0, 1 | 4 | 8, 0, 8, 0, 4, 0,
                                                     0, 0, 0,         0, 2, 0, 4, 1};

// UTF-8 checked 64 bytes at a time by looking up each byte's high nibble, the byte before's high
// and low nibbles, and requiring continuation bytes after the lead of a 3- or 4-byte sequence.
// A bit survives the three lookups only where the pair of bytes is broken.
namespace utf8 {
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead or ASCII byte where a continuation must come
constexpr std::uint8_t kTooLong = 1 << 1;    // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 followed by 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // above U+10FFFF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED followed by A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0 or C1
// F5 and above followed by 80..8F. It shares bit 6 with kOverlong4 because kFirstLow keeps the two
// apart: its entry 0 holds kOverlong4, entries 5..F hold this.
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 followed by 80..8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;
// Bits that do not depend on the earlier byte's low nibble, so every kFirstLow entry holds them.
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;
// For low nibbles 5..F, where a 4-byte lead F5..FF is out of range whatever continuation follows.
constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr std::uint8_t kContinuation = kTooLong | kOverlong2 | kTwoContinuations;

// Indexed by the high nibble of the earlier byte: 0..7 ASCII, 8..B a continuation, C..F a lead.
alignas(16) constexpr std::uint8_t kFirstHigh[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoContinuations,
    kTwoContinuations,
    kTwoContinuations,
    kTwoContinuations,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
// Indexed by the low nibble of the earlier byte to narrow the lead cases; only entries 0 and 1
// hold kOverlong2, so C0 and C1 fail before a continuation while C2..CF pass.
alignas(16) constexpr std::uint8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                                    kCarry | kOverlong2,
                                                    kCarry,
                                                    kCarry,
                                                    kCarry | kTooLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge | kSurrogate,
                                                    kLarge,
                                                    kLarge};
// Indexed by the high nibble of the later byte; only 8..B, the continuations, lack kTooShort.
alignas(16) constexpr std::uint8_t kSecondHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kContinuation | kOverlong3 | kTooLarge1000 | kOverlong4,
    kContinuation | kOverlong3 | kTooLarge,
    kContinuation | kSurrogate | kTooLarge,
    kContinuation | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};
}  // namespace utf8

// In the first block of a string the three bytes before it lie outside its text: the block is
// checked from a copy with three ASCII bytes (zeros) in front.
struct FirstBlock {
  // Three zero bytes, then the 64 block bytes; zero is ASCII, so no sequence seems to run into the
  // string from before it.
  char bytes[3 + 64];
  const char* copy_of(const char* p) {
    bytes[0] = bytes[1] = bytes[2] = 0;
    std::memcpy(bytes + 3, p, 64);
    return bytes + 3;
  }
};

// Every variant's functions live in their own namespace and are internal to this file, so code
// built for wider instructions is never shared with the plain variant.
namespace portable {
#define UVO_SCAN_TARGET
BlockMasks block_masks(const char* p) {
  BlockMasks masks;
  for (int i = 0; i < 64; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (byte == '"') masks.quotes |= bit;
    if (byte == '\\') masks.backslashes |= bit;
    if (byte < 0x20) masks.controls |= bit;
    if (byte >= 0x80) masks.non_ascii |= bit;
  }
  return masks;
}
EscapeMasks escape_masks(const char* p) {
  EscapeMasks masks;
  for (int i = 0; i < 64; ++i) {
    const std::uint8_t kind = json_escapes::kEscapeKinds[static_cast<unsigned char>(p[i])];
    if (kind == 1) masks.one_letter |= std::uint64_t{1} << i;
    if (kind == 2) masks.unicode |= std::uint64_t{1} << i;
  }
  return masks;
}
constexpr bool kBlockUtf8 = false;
constexpr bool kBranchless = false;
// Never called: these variants check UTF-8 once a string has ended.
[[maybe_unused]] std::uint64_t utf8_errors(const char*, bool) {
  return 0;
}
#include "transcripts/string_scan_loop.inc"
#undef UVO_SCAN_TARGET
}  // namespace portable

#ifdef UVO_X86
namespace sse2 {
#define UVO_SCAN_TARGET __attribute__((target("sse2")))
UVO_SCAN_TARGET inline std::uint64_t bits(__m128i hits, int part) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * part);
}
UVO_SCAN_TARGET BlockMasks block_masks(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  BlockMasks masks;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    masks.quotes |= bits(_mm_cmpeq_epi8(bytes, quote), i);
    masks.backslashes |= bits(_mm_cmpeq_epi8(bytes, backslash), i);
    // Unsigned max with 0x1F equals 0x1F only for bytes up to 0x1F: 0x0A is marked, 0x41 gives
    // 0x41 and is not.
    masks.controls |= bits(_mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control), i);
    masks.non_ascii |= bits(bytes, i);
  }
  return masks;
}
UVO_SCAN_TARGET EscapeMasks escape_masks(const char* p) {
  EscapeMasks masks;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i one_letter = _mm_setzero_si128();
    for (const char c : kOneLetterEscapes)
      one_letter = _mm_or_si128(one_letter, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
    masks.one_letter |= bits(one_letter, i);
    masks.unicode |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('u')), i);
  }
  return masks;
}
constexpr bool kBlockUtf8 = false;
constexpr bool kBranchless = false;
// Never called: these variants check UTF-8 once a string has ended.
[[maybe_unused]] std::uint64_t utf8_errors(const char*, bool) {
  return 0;
}
#include "transcripts/string_scan_loop.inc"
#undef UVO_SCAN_TARGET
}  // namespace sse2

namespace avx2 {
#define UVO_SCAN_TARGET __attribute__((target("avx2,bmi")))
// movemask returns a signed int; widening through uint32 keeps bit 31 from spreading into bits 32
// to 63.
UVO_SCAN_TARGET inline std::uint64_t bits(__m256i hits, int part) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hits)))
         << (32 * part);
}
UVO_SCAN_TARGET BlockMasks block_masks(const char* p) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i last_control = _mm256_set1_epi8(0x1F);
  BlockMasks masks;
  for (int i = 0; i < 2; ++i) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    masks.quotes |= bits(_mm256_cmpeq_epi8(bytes, quote), i);
    masks.backslashes |= bits(_mm256_cmpeq_epi8(bytes, backslash), i);
    masks.controls |=
        bits(_mm256_cmpeq_epi8(_mm256_max_epu8(bytes, last_control), last_control), i);
    masks.non_ascii |= bits(bytes, i);
  }
  return masks;
}
constexpr bool kBlockUtf8 = true;
constexpr bool kBranchless = false;
// The byte shuffle looks up within each 128-bit lane, so the 16-entry table is copied to both
// lanes; the nibble helpers keep every index in 0..15.
UVO_SCAN_TARGET __m256i lookup(const std::uint8_t (&table)[16], __m256i index) {
  return _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table))), index);
}
// The 16-bit shift moves the next byte's low nibble into each byte's top half; the mask keeps only
// the shifted high nibble.
UVO_SCAN_TARGET __m256i high_nibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}
UVO_SCAN_TARGET __m256i low_nibbles(__m256i bytes) {
  return _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
}
UVO_SCAN_TARGET EscapeMasks escape_masks(const char* p) {
  EscapeMasks masks;
  for (int i = 0; i < 2; ++i) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    // A byte is a one-letter escape character exactly when its two entries share a bit.
    const __m256i groups = _mm256_and_si256(lookup(kEscapeHigh, high_nibbles(bytes)),
                                            lookup(kEscapeLow, low_nibbles(bytes)));
    // Compare with zero, then XOR with all ones: lanes with a nonzero group become 0xFF.
    masks.one_letter |= bits(
        _mm256_xor_si256(_mm256_cmpeq_epi8(groups, _mm256_setzero_si256()), _mm256_set1_epi8(-1)),
        i);
    masks.unicode |= bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('u')), i);
  }
  return masks;
}
// Bit i is set where byte i breaks UTF-8 together with the up to three bytes before it; first says
// p starts the string's text, whose earlier bytes must not count.
UVO_SCAN_TARGET std::uint64_t utf8_errors(const char* p, bool first) {
  FirstBlock copy;
  // Swaps p for the copy so the first half's q - 1 to q - 3 loads read zeros.
  if (first) p = copy.copy_of(p);
  std::uint64_t errors = 0;
  for (int i = 0; i < 2; ++i) {
    const char* q = p + 32 * i;
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i prev1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1));
    const __m256i prev2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 2));
    const __m256i prev3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 3));
    // Worked: for E0 80, prev1 E0 gives kFirstHigh[E] and kFirstLow[0], both holding kOverlong3,
    // and input 80 gives kSecondHigh[8], which holds it too, so the AND keeps kOverlong3 and the
    // pair fails.
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(lookup(utf8::kFirstHigh, high_nibbles(prev1)),
                                          lookup(utf8::kFirstLow, low_nibbles(prev1))),
                         lookup(utf8::kSecondHigh, high_nibbles(input)));
    // Nonzero where the byte two back is E0 or above, a 3- or 4-byte lead, or three back is F0 or
    // above: this byte must then be a continuation.
    const __m256i third_or_fourth =
        _mm256_or_si256(_mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xDF))),
                        _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xEF))));
    // 0x80, the kTwoContinuations bit, in each lane that must be a continuation, else 0.
    const __m256i required =
        _mm256_andnot_si256(_mm256_cmpeq_epi8(third_or_fourth, _mm256_setzero_si256()),
                            _mm256_set1_epi8(static_cast<char>(0x80)));
    // The XOR cancels expected continuations: in E2 82 AC, at AC the lookups give 0x80 and E2 two
    // back requires 0x80, so the lane is 0; the same 0x80 with no such lead stays, and a required
    // lane the lookups leave at 0 becomes 0x80.
    const __m256i broken = _mm256_xor_si256(special, required);
    errors |= bits(
        _mm256_xor_si256(_mm256_cmpeq_epi8(broken, _mm256_setzero_si256()), _mm256_set1_epi8(-1)),
        i);
  }
  return errors;
}
#include "transcripts/string_scan_loop.inc"
#undef UVO_SCAN_TARGET
}  // namespace avx2

namespace avx512 {
#define UVO_SCAN_TARGET __attribute__((target("avx512f,avx512bw,bmi")))
UVO_SCAN_TARGET BlockMasks block_masks(const char* p) {
  const __m512i bytes = _mm512_loadu_si512(p);
  BlockMasks masks;
  masks.quotes = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('"'));
  masks.backslashes = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\\'));
  masks.controls = _mm512_cmple_epu8_mask(bytes, _mm512_set1_epi8(0x1F));
  masks.non_ascii = _mm512_movepi8_mask(bytes);
  return masks;
}
constexpr bool kBlockUtf8 = true;
constexpr bool kBranchless = true;
UVO_SCAN_TARGET __m512i lookup(const std::uint8_t (&table)[16], __m512i index) {
  // The masked form: the plain one trips a false "uninitialized" warning in GCC 12.
  return _mm512_shuffle_epi8(
      _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(table))),
      index);
}
UVO_SCAN_TARGET __m512i high_nibbles(__m512i bytes) {
  return _mm512_and_si512(_mm512_srli_epi16(bytes, 4), _mm512_set1_epi8(0x0F));
}
UVO_SCAN_TARGET __m512i low_nibbles(__m512i bytes) {
  return _mm512_and_si512(bytes, _mm512_set1_epi8(0x0F));
}
UVO_SCAN_TARGET EscapeMasks escape_masks(const char* p) {
  const __m512i bytes = _mm512_loadu_si512(p);
  const __m512i groups = _mm512_and_si512(lookup(kEscapeHigh, high_nibbles(bytes)),
                                          lookup(kEscapeLow, low_nibbles(bytes)));
  EscapeMasks masks;
  // Sets a bit for every byte whose group is nonzero, the one-letter escape characters.
  masks.one_letter = _mm512_test_epi8_mask(groups, groups);
  masks.unicode = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('u'));
  return masks;
}
// The same three-table check as the AVX2 build, on one 64-byte load with mask registers for the
// results.
UVO_SCAN_TARGET std::uint64_t utf8_errors(const char* p, bool first) {
  // Masked loads leave out the bytes before the first block of a string (they count as ASCII)
  // without touching them.
  const __mmask64 all = ~std::uint64_t{0};
  const __m512i input = _mm512_loadu_si512(p);
  // all << 1 leaves out lane 0, the byte at p - 1, so it reads as zero; prev2 and prev3 leave out
  // two and three lanes.
  const __m512i prev1 = _mm512_maskz_loadu_epi8(first ? all << 1 : all, p - 1);
  const __m512i prev2 = _mm512_maskz_loadu_epi8(first ? all << 2 : all, p - 2);
  const __m512i prev3 = _mm512_maskz_loadu_epi8(first ? all << 3 : all, p - 3);
  const __m512i special =
      _mm512_and_si512(_mm512_and_si512(lookup(utf8::kFirstHigh, high_nibbles(prev1)),
                                        lookup(utf8::kFirstLow, low_nibbles(prev1))),
                       lookup(utf8::kSecondHigh, high_nibbles(input)));
  // Bit i is set where the byte two back is E0 or above or three back F0 or above.
  const __mmask64 required = _mm512_test_epi8_mask(
      _mm512_or_si512(_mm512_subs_epu8(prev2, _mm512_set1_epi8(static_cast<char>(0xDF))),
                      _mm512_subs_epu8(prev3, _mm512_set1_epi8(static_cast<char>(0xEF)))),
      _mm512_set1_epi8(-1));
  // 0x80 only in lanes that must be continuations; the XOR then works as in the AVX2 build.
  const __m512i broken =
      _mm512_xor_si512(special, _mm512_maskz_set1_epi8(required, static_cast<char>(0x80)));
  return _mm512_test_epi8_mask(broken, broken);
}
#include "transcripts/string_scan_loop.inc"
#undef UVO_SCAN_TARGET
}  // namespace avx512
#endif

// Widest first: AVX-512 and AVX2 only when reported along with BMI, SSE2 on any x86 build,
// portable on every platform, so front() always has an entry.
std::vector<NamedStringScanner> detect_scanners() {
  std::vector<NamedStringScanner> found;
#ifdef UVO_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi"))
    found.push_back({"avx512", &avx512::scan});
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi"))
    found.push_back({"avx2", &avx2::scan});
  found.push_back({"sse2", &sse2::scan});
#endif
  found.push_back({"portable", &portable::scan});
  return found;
}

}  // namespace

bool scan_string_in_blocks(const char* start, const char* end, StringScan& out) {
  // Chosen at the first use, so that no order of start-up initialisation can see it unset.
  static const StringScanner chosen = detect_scanners().front().scan;
  return chosen(start, end, out);
}

// A fresh list in the same order on each call, so every build can run on the same input.
std::vector<NamedStringScanner> available_string_scanners() {
  return detect_scanners();
}

}  // namespace uvo
