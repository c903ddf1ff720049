// Calendar fields <-> FILETIME (100 ns since 1601-01-01, proleptic Gregorian).
#include "ce/kernel/clock.h"

#include "ce/runtime/errors.h"

namespace {

constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kTicksPerDay = 86400ll * 1000 * kTicksPerMs;
// Days from 0000-03-01 to 1601-01-01 in the civil-day count below.
constexpr std::int64_t kDaysTo1601 = 584694;

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days since 0000-03-01 (a year counted from March keeps leap days last).
std::int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    std::int64_t era = y / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

void CivilFromDays(std::int64_t z, int* y, int* m, int* d) {
    std::int64_t era = z / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

} // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kDaysTo1601;
    std::int64_t ms =
        ((st->wHour * 60ll + st->wMinute) * 60 + st->wSecond) * 1000 + st->wMilliseconds;
    *ft = ce::FileTimeFromValue(static_cast<std::uint64_t>(days * kTicksPerDay + ms * kTicksPerMs));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t v = static_cast<std::int64_t>(ce::FileTimeValue(*ft));
    std::int64_t days = v / kTicksPerDay;
    std::int64_t ms = (v % kTicksPerDay) / kTicksPerMs;
    int y, m, d;
    CivilFromDays(days + kDaysTo1601, &y, &m, &d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    st->wHour = static_cast<WORD>(ms / 3600000);
    st->wMinute = static_cast<WORD>(ms / 60000 % 60);
    st->wSecond = static_cast<WORD>(ms / 1000 % 60);
    st->wMilliseconds = static_cast<WORD>(ms % 1000);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    std::uint64_t x = ce::FileTimeValue(*a), y = ce::FileTimeValue(*b);
    return x < y ? -1 : x > y ? 1 : 0;
}
