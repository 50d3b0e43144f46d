/*
 * Chooses, once per process, the widest of four builds of one string scanner that the processor
 * can run, and sends scan_string to it. Each build's namespace supplies block_masks and
 * escape_masks, which mark the byte classes of a 64-byte block as bits. It then includes the loop
 * file under its own UVO_SCAN_TARGET to get that build's scan. detect_scanners lists the builds
 * widest first, so its first entry is the one used.
 */
#include "stats/string_scan.hpp"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stats/json_escapes.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define UVO_X86 1
#endif

namespace uvo {
namespace {

// Bit i of each mask stands for byte i of the 64-byte block, so classes combine with plain bit
// operations.
struct BlockMasks {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
  std::uint64_t controls = 0;  // below 0x20, never allowed raw in a string
  std::uint64_t non_ascii = 0;
};

// Marks bytes by value alone; whether a marked byte really follows a backslash is not decided
// here.
struct EscapeMasks {
  std::uint64_t one_letter = 0;  // " \ / b f n r t
  std::uint64_t unicode = 0;     // u
};

constexpr char kOneLetterEscapes[] = {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'};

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
    // kEscapeKinds gives 1 for the eight one-letter escape characters, 2 for 'u' and 0 otherwise.
    const std::uint8_t kind = json_escapes::kEscapeKinds[static_cast<unsigned char>(p[i])];
    if (kind == 1) masks.one_letter |= std::uint64_t{1} << i;
    if (kind == 2) masks.unicode |= std::uint64_t{1} << i;
  }
  return masks;
}
#include "stats/string_scan_loop.inc"
#undef UVO_SCAN_TARGET
}  // namespace portable

#ifdef UVO_X86
namespace sse2 {
#define UVO_SCAN_TARGET __attribute__((target("sse2")))
// Moves one 16-byte part's compare result to bits 16*part onward; part 2 fills bits 32 to 47.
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
    // Unsigned max with 0x1F equals 0x1F only for bytes up to 0x1F: 0x0A gives 0x1F and is marked,
    // 0x41 gives 0x41 and is not.
    masks.controls |= bits(_mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control), i);
    // movemask takes each byte's top bit, which is set exactly for bytes 0x80 and above.
    masks.non_ascii |= bits(bytes, i);
  }
  return masks;
}
UVO_SCAN_TARGET EscapeMasks escape_masks(const char* p) {
  EscapeMasks masks;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i one_letter = _mm_setzero_si128();
    for (const char c : kOneLetterEscapes) one_letter = _mm_or_si128(one_letter, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
    masks.one_letter |= bits(one_letter, i);
    masks.unicode |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('u')), i);
  }
  return masks;
}
#include "stats/string_scan_loop.inc"
#undef UVO_SCAN_TARGET
}  // namespace sse2

namespace avx2 {
#define UVO_SCAN_TARGET __attribute__((target("avx2,bmi")))
// movemask returns a signed int; widening through uint32 keeps a set bit 31 from filling bits 32
// to 63.
UVO_SCAN_TARGET inline std::uint64_t bits(__m256i hits, int part) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))) << (32 * part);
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
    masks.controls |= bits(_mm256_cmpeq_epi8(_mm256_max_epu8(bytes, last_control), last_control), i);
    masks.non_ascii |= bits(bytes, i);
  }
  return masks;
}
UVO_SCAN_TARGET EscapeMasks escape_masks(const char* p) {
  EscapeMasks masks;
  for (int i = 0; i < 2; ++i) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    __m256i one_letter = _mm256_setzero_si256();
    for (const char c : kOneLetterEscapes) {
      one_letter = _mm256_or_si256(one_letter, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c)));
    }
    masks.one_letter |= bits(one_letter, i);
    masks.unicode |= bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('u')), i);
  }
  return masks;
}
#include "stats/string_scan_loop.inc"
#undef UVO_SCAN_TARGET
}  // namespace avx2

namespace avx512 {
#define UVO_SCAN_TARGET __attribute__((target("avx512f,avx512bw,bmi")))
UVO_SCAN_TARGET BlockMasks block_masks(const char* p) {
  const __m512i bytes = _mm512_loadu_si512(p);
  BlockMasks masks;
  masks.quotes = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('"'));
  masks.backslashes = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\\'));
  // An unsigned compare, so bytes 0x80 and above never count as controls.
  masks.controls = _mm512_cmple_epu8_mask(bytes, _mm512_set1_epi8(0x1F));
  masks.non_ascii = _mm512_movepi8_mask(bytes);
  return masks;
}
UVO_SCAN_TARGET EscapeMasks escape_masks(const char* p) {
  const __m512i bytes = _mm512_loadu_si512(p);
  EscapeMasks masks;
  for (const char c : kOneLetterEscapes) masks.one_letter |= _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(c));
  masks.unicode = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('u'));
  return masks;
}
#include "stats/string_scan_loop.inc"
#undef UVO_SCAN_TARGET
}  // namespace avx512
#endif

// Widest first: AVX-512 and AVX2 only when the processor reports them with BMI; portable is
// appended on every platform, so the list is never empty and front() is valid.
std::vector<NamedStringScanner> detect_scanners() {
  std::vector<NamedStringScanner> found;
#ifdef UVO_X86
  // __builtin_cpu_supports reads processor data that this call fills in, which matters because
  // this runs during static initialisation of kChosen.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi")) found.push_back({"avx512", &avx512::scan});
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) found.push_back({"avx2", &avx2::scan});
  found.push_back({"sse2", &sse2::scan});
#endif
  found.push_back({"portable", &portable::scan});
  return found;
}

// Fixed during start-up to the first, widest usable build; scan_string only calls through it.
const StringScanner kChosen = detect_scanners().front().scan;

}  // namespace

bool scan_string(const char* start, const char* end, StringScan& out) { return kChosen(start, end, out); }

// A fresh list on each call, in the same order, so every build can run on the same input.
std::vector<NamedStringScanner> available_string_scanners() { return detect_scanners(); }

}  // namespace uvo
