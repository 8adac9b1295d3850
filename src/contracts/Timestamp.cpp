/*
 * Converts between ISO-style date text and ticks counted from 0001-01-01, using its own calendar
 * arithmetic and the C library only for the local zone. Ticks hold the wall-clock time as read in
 * the zone the kind names, so they are not by themselves an instant. TryParse scans the text and
 * has FromParts check and combine the fields; text with a numeric offset then goes through UTC to
 * this machine's zone, and the offset found there is kept beside the ticks. ToIsoString prefers
 * that kept offset and otherwise works one out from the wall time. Both printing methods take the
 * ticks apart with Split.
 */
#include "contracts/Timestamp.h"

#include <cstdio>
#include <ctime>

namespace tovak::core {

namespace {

constexpr std::int64_t TicksPerDay = 86'400 * Timestamp::TicksPerSecond;
// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t UnixEpochDays = 719'162;
constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999; // 9999-12-31T23:59:59.9999999

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end. 1970-01-01 becomes year 1969, day 306, which gives 4 * 146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down; yoe then
    // stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t Year;
    unsigned Month;
    unsigned Day;
};

// Inverse of DaysFromCivil, over the same 400-year eras of 146097 days. Day 0 gives era 4, doe
// 135080, yoe 369, doy 306 and mp 10, which is January 1; the final m <= 2 moves the year from
// 1969 to 1970.
constexpr Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Seconds since 1970-01-01 of the wall-clock time held by ticks (no zone applied).
std::int64_t WallSeconds(std::int64_t ticks) {
    return ticks / Timestamp::TicksPerSecond - UnixEpochDays * 86'400;
}

struct Fields {
    int Year, Month, Day, Hour, Minute, Second;
    std::int64_t Fraction;
};

// Expects ticks of zero or more; a negative count would leave negative remainders in the time
// fields.
Fields Split(std::int64_t ticks) {
    const std::int64_t days = ticks / TicksPerDay;
    const Civil date = CivilFromDays(days - UnixEpochDays);
    const std::int64_t inDay = ticks % TicksPerDay;
    const std::int64_t seconds = inDay / Timestamp::TicksPerSecond;
    return {static_cast<int>(date.Year),         static_cast<int>(date.Month),
            static_cast<int>(date.Day),          static_cast<int>(seconds / 3600),
            static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
            inDay % Timestamp::TicksPerSecond};
}

// The local time zone's offset from UTC, in seconds, at a local wall-clock time.
std::int64_t LocalOffsetAtWallTime(std::int64_t wallSeconds) {
    tzset();
    // Rounds down so that times before 1970 keep a time of day of zero or more: -1 gives day -1
    // and 86'399 seconds, which is 23:59:59.
    const std::int64_t days =
        wallSeconds >= 0 ? wallSeconds / 86'400 : (wallSeconds - 86'399) / 86'400;
    const Civil date = CivilFromDays(days);
    const std::int64_t inDay = wallSeconds - days * 86'400;
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.Year - 1900);
    tm.tm_mon = static_cast<int>(date.Month) - 1;
    tm.tm_mday = static_cast<int>(date.Day);
    tm.tm_hour = static_cast<int>(inDay / 3600);
    tm.tm_min = static_cast<int>(inDay / 60 % 60);
    tm.tm_sec = static_cast<int>(inDay % 60);
    // Lets mktime decide whether daylight time applies. At two hours east of UTC, wall second 7200
    // comes back as 0, so the offset is 7200.
    tm.tm_isdst = -1;
    const std::time_t utc = std::mktime(&tm);
    return wallSeconds - static_cast<std::int64_t>(utc);
}

// The local wall-clock seconds of an instant given in seconds since 1970-01-01 UTC.
std::optional<std::int64_t> LocalWallSeconds(std::int64_t utcSeconds) {
    // localtime_r need not read the zone settings itself, so they are loaded first.
    tzset();
    const auto utc = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    if (localtime_r(&utc, &tm) == nullptr) {
        return std::nullopt;
    }
    return DaysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday)) *
               86'400 +
           tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}
    bool AtEnd() const { return pos_ == text_.size(); }
    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    // On failure the digits already read stay consumed, so callers give up rather than try another
    // form.
    bool Digits(int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = Peek();
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return true;
    }
    bool IsDigit() const { return Peek() >= '0' && Peek() <= '9'; }
    void Advance() { ++pos_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<Timestamp> Timestamp::FromParts(int year, int month, int day, int hour, int minute,
                                              int second, std::int64_t fractionTicks,
                                              TimestampKind kind) {
    // The month is tested before DaysInMonth runs, which keeps its table index in range. Second 60
    // is refused.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || fractionTicks < 0 || fractionTicks >= TicksPerSecond) {
        return std::nullopt;
    }
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        UnixEpochDays;
    const std::int64_t seconds = hour * 3600LL + minute * 60LL + second;
    return Timestamp(days * TicksPerDay + seconds * TicksPerSecond + fractionTicks, kind);
}

std::optional<Timestamp> Timestamp::TryParse(std::string_view text) {
    Scanner s(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!s.Digits(4, year) || !s.Take('-') || !s.Digits(2, month) || !s.Take('-') ||
        !s.Digits(2, day)) {
        return std::nullopt;
    }
    std::int64_t fraction = 0;
    TimestampKind kind = TimestampKind::Unspecified;
    int offsetMinutes = 0;
    if (s.Take('T')) {
        if (!s.Digits(2, hour) || !s.Take(':') || !s.Digits(2, minute)) {
            return std::nullopt;
        }
        // Seconds may be left out, and a fraction is accepted only after them.
        if (s.Take(':')) {
            if (!s.Digits(2, second)) {
                return std::nullopt;
            }
            if (s.Take('.')) {
                int count = 0;
                while (s.IsDigit()) {
                    // Digits past the seventh are dropped without rounding, though up to 16 are
                    // accepted. Shorter fractions are scaled up below: ".5" becomes 5'000'000
                    // ticks.
                    if (count < 7) {
                        fraction = fraction * 10 + (s.Peek() - '0');
                    }
                    ++count;
                    s.Advance();
                }
                if (count < 1 || count > 16) {
                    return std::nullopt;
                }
                for (int i = count; i < 7; ++i) {
                    fraction *= 10;
                }
            }
        }
        if (s.Take('Z')) {
            kind = TimestampKind::Utc;
        } else if (s.Peek() == '+' || s.Peek() == '-') {
            const int sign = s.Peek() == '-' ? -1 : 1;
            s.Advance();
            int offsetHours = 0, offsetMins = 0;
            if (!s.Digits(2, offsetHours)) {
                return std::nullopt;
            }
            // Offset minutes are optional but need the colon: "+02" passes, while "+0230" leaves
            // "30" unread and fails the end check.
            if (s.Take(':') && !s.Digits(2, offsetMins)) {
                return std::nullopt;
            }
            if (offsetMins > 59 || offsetHours * 60 + offsetMins > 14 * 60) {
                return std::nullopt;
            }
            offsetMinutes = sign * (offsetHours * 60 + offsetMins);
            kind = TimestampKind::Local;
        }
    }
    if (!s.AtEnd()) {
        return std::nullopt;
    }
    const std::optional<Timestamp> wall =
        FromParts(year, month, day, hour, minute, second, fraction, kind);
    if (!wall || kind != TimestampKind::Local) {
        return wall;
    }
    // Re-expresses the instant in the local zone. 12:00+02:00 is 10:00 UTC, which on a machine one
    // hour ahead of UTC is stored as 11:00 with an offset of 3600.
    const std::int64_t utcSeconds = WallSeconds(wall->ticks_) - offsetMinutes * 60LL;
    const std::optional<std::int64_t> local = LocalWallSeconds(utcSeconds);
    if (!local) {
        return std::nullopt;
    }
    const std::int64_t ticks = (*local + UnixEpochDays * 86'400) * TicksPerSecond + fraction;
    // The zone change can push a valid date past either end of the calendar.
    if (ticks < 0 || ticks > MaxTicks) {
        return std::nullopt;
    }
    Timestamp time(ticks, TimestampKind::Local);
    // Kept because a wall time repeated when clocks go back fits two offsets, and the ticks alone
    // cannot tell which was meant.
    time.utcOffset_ = static_cast<std::int32_t>(*local - utcSeconds);
    return time;
}

std::string Timestamp::ToIsoString() const {
    std::int64_t ticks = ticks_;
    std::int64_t offsetMinutes = 0;
    if (kind_ == TimestampKind::Local) {
        const std::int64_t offset =
            utcOffset_ ? *utcOffset_ : LocalOffsetAtWallTime(WallSeconds(ticks_));
        offsetMinutes = offset / 60; // towards zero
        // The text has room for whole minutes only, so the clock moves by the seconds cut off and
        // the instant stays the same. An offset of 1172 seconds prints as +00:19 with the time 32
        // seconds earlier. Near the calendar's ends, where that would leave the range, the time is
        // printed unshifted.
        const std::int64_t shifted = ticks_ + (offsetMinutes * 60 - offset) * TicksPerSecond;
        if (shifted >= 0 && shifted <= MaxTicks) {
            ticks = shifted;
        }
    }
    const Fields f = Split(ticks);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", f.Year, f.Month, f.Day,
                  f.Hour, f.Minute, f.Second);
    std::string text = buffer;
    if (f.Fraction != 0) {
        std::snprintf(buffer, sizeof buffer, ".%07lld", static_cast<long long>(f.Fraction));
        std::string fraction = buffer;
        // Stops at a nonzero digit, since the fraction is not zero here: ".5000000" becomes ".5".
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        text += fraction;
    }
    if (kind_ == TimestampKind::Utc) {
        text += 'Z';
    } else if (kind_ == TimestampKind::Local) {
        const std::int64_t minutes = offsetMinutes;
        // The sign is written apart from the magnitude, so -90 minutes gives -01:30.
        std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", minutes < 0 ? '-' : '+',
                      static_cast<long long>((minutes < 0 ? -minutes : minutes) / 60),
                      static_cast<long long>((minutes < 0 ? -minutes : minutes) % 60));
        text += buffer;
    }
    return text;
}

// Month comes first on a 24-hour clock. The fraction, kind and offset are left out, so the result
// cannot restore the value.
std::string Timestamp::ToPrintedString() const {
    const Fields f = Split(ticks_);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d", f.Month, f.Day, f.Year,
                  f.Hour, f.Minute, f.Second);
    return buffer;
}

} // namespace tovak::core
