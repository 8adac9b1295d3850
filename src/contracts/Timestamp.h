// A date and time in 100-nanosecond ticks since 0001-01-01T00:00:00, with the kind of its zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovak::core {

enum class TimestampKind { Unspecified, Utc, Local };

class Timestamp {
  public:
    static constexpr std::int64_t TicksPerSecond = 10'000'000;

    // 0001-01-01T00:00:00 without zone.
    constexpr Timestamp() = default;
    // Ticks from 0 to those of 9999-12-31T23:59:59.9999999.
    constexpr Timestamp(std::int64_t ticks, TimestampKind kind) : ticks_(ticks), kind_(kind) {}

    // Nothing when a part is out of range (years 1 to 9999; fraction in ticks below a second).
    static std::optional<Timestamp> FromParts(int year, int month, int day, int hour, int minute,
                                              int second, std::int64_t fractionTicks,
                                              TimestampKind kind);

    // yyyy-MM-dd, optionally T and HH:mm, optionally :ss, optionally a point and 1 to 16 digits
    // (the first seven count), optionally Z (UTC) or an offset +hh, -hh, +hh:mm or -hh:mm, which
    // is converted to local time with the C library's time zone. The local time keeps the offset
    // of that conversion, so that a wall-clock time that occurs twice (when the clocks go back)
    // is written back with the offset it was read as.
    static std::optional<Timestamp> TryParse(std::string_view text);

    // yyyy-MM-ddTHH:mm:ss, the fraction without trailing zeros, then Z for UTC, the local offset
    // for a local time, or nothing. An offset in whole minutes is written as it is; one with
    // seconds (local mean time, before zones were standardised) is written in whole minutes
    // towards zero, with the wall-clock time of that offset, so that the text still names the
    // same instant and reads back to the same text.
    std::string ToIsoString() const;
    // MM/dd/yyyy HH:mm:ss
    std::string ToPrintedString() const;

    std::int64_t Ticks() const { return ticks_; }
    TimestampKind Kind() const { return kind_; }

    // Equal instants of wall-clock ticks are equal whatever their kinds.
    friend bool operator==(const Timestamp& a, const Timestamp& b) { return a.ticks_ == b.ticks_; }

  private:
    std::int64_t ticks_ = 0;
    TimestampKind kind_ = TimestampKind::Unspecified;
    // For a local time read from an offset: its distance from UTC, in seconds. Without it the
    // offset is looked up from the wall-clock time, which is ambiguous once a year.
    std::optional<std::int32_t> utcOffset_;
};

} // namespace tovak::core
