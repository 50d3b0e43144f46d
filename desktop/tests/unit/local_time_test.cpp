// Local dates and RFC 3339 stamps under fixed clocks and time zones.
#include <gtest/gtest.h>

#include "points/local_time.hpp"
#include "support/scoped_env.hpp"

namespace uvo {
namespace {

using namespace std::chrono;
using test::ScopedEnv;

SystemTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// One row of the zone table: the TZ value, the instant, and what local_date, local_yesterday and
// local_rfc3339 must return for that instant under that zone.
struct ZoneCase {
  const char* tz;
  SystemTime now;
  const char* today;
  const char* yesterday;
  const char* stamp;
};

TEST(LocalTime, DatesAndStampFollowTheZoneInForce) {
  const ZoneCase cases[] = {
      {"UTC", utc(2026, 12, 17, 0, 0), "2026-12-17", "2026-12-16", "2026-12-17T00:00:00+00:00"},
      // Before 09:00 in Tokyo the UTC date is still the day before.
      {"Asia/Tokyo", utc(2026, 12, 16, 20, 0), "2026-12-17", "2026-12-16",
       "2026-12-17T05:00:00+09:00"},
      {"America/New_York", utc(2026, 1, 1, 3, 15), "2025-12-31", "2025-12-30",
       "2025-12-31T22:15:00-05:00"},
      {"Asia/Kolkata", utc(2026, 6, 1, 0, 0), "2026-06-01", "2026-05-31",
       "2026-06-01T05:30:00+05:30"},
      // First hour after the 23-hour day of 29 March: 86400 s back is two calendar days back.
      {"Europe/Berlin", utc(2026, 3, 29, 22, 30), "2026-03-30", "2026-03-28",
       "2026-03-30T00:30:00+02:00"},
      // Last hour of the 25-hour day of 25 October: 86400 s back is still the same date.
      {"Europe/Berlin", utc(2026, 10, 25, 22, 30), "2026-10-25", "2026-10-25",
       "2026-10-25T23:30:00+01:00"},
  };
  for (const ZoneCase& c : cases) {
    // Both Berlin rows share a zone, so the expected stamp is added to the trace to tell which row
    // failed.
    SCOPED_TRACE(std::string(c.tz) + " " + c.stamp);
    // Constructed inside the loop body, so each row's zone is in place before its three calls and
    // the object is gone before the next row sets its own.
    ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(local_date(c.now), c.today);
    EXPECT_EQ(local_yesterday(c.now), c.yesterday);
    EXPECT_EQ(local_rfc3339(c.now), c.stamp);
  }
}

TEST(LocalTime, FractionUsesTheFewestOfThreeSixOrNineDigits) {
  ScopedEnv tz("TZ", "UTC");
  const SystemTime base = utc(2026, 12, 17, 8, 9, 10);
  // Each fraction takes the shortest of three, six or nine digits that holds it exactly: 120 ms
  // fits in three, 100 µs needs six because three would give .000, and 1 ns needs nine; a zero
  // fraction drops the dot entirely.
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds{0}, "2026-12-17T08:09:10+00:00"},
      {milliseconds{120}, "2026-12-17T08:09:10.120+00:00"},
      {microseconds{123456}, "2026-12-17T08:09:10.123456+00:00"},
      {microseconds{100}, "2026-12-17T08:09:10.000100+00:00"},
      {nanoseconds{1}, "2026-12-17T08:09:10.000000001+00:00"},
      {nanoseconds{999999999}, "2026-12-17T08:09:10.999999999+00:00"},
  };
  for (const auto& [fraction, expected] : cases) {
    EXPECT_EQ(local_rfc3339(base + duration_cast<system_clock::duration>(fraction)), expected);
    // The zone is UTC here, so the local and UTC stamps must agree digit for digit, offset
    // included.
    EXPECT_EQ(utc_rfc3339(base + duration_cast<system_clock::duration>(fraction)), expected);
  }
}

TEST(LocalTime, UtcStampIgnoresTheLocalZoneAndNeverWritesZ) {
  ScopedEnv tz("TZ", "Asia/Tokyo");
  // Under Tokyo the local stamp for this instant would read 05:00 on the 17th at +09:00; the UTC
  // one stays on the 16th, and the 5 ms take three digits.
  EXPECT_EQ(utc_rfc3339(utc(2026, 12, 16, 20, 0) + milliseconds{5}),
            "2026-12-16T20:00:00.005+00:00");
}

TEST(LocalTime, ChangedTimeZoneTakesEffectAtTheNextCall) {
  const SystemTime now = utc(2026, 12, 16, 20, 0);
  {
    ScopedEnv tz("TZ", "UTC");
    // The same instant gives the 16th under UTC and the 17th under Tokyo (20:00 plus 9 hours), so
    // a zone read once and cached would fail the second check.
    EXPECT_EQ(local_date(now), "2026-12-16");
  }
  ScopedEnv tz("TZ", "Asia/Tokyo");
  EXPECT_EQ(local_date(now), "2026-12-17");
}

}  // namespace
}  // namespace uvo
