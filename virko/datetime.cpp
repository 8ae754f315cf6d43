// Date and time.
#include "virko/datetime.h"

#include "virko/app.h"
#include "virko/check.h"
#include "virko/nls.h"

namespace {

// Turns a count of seconds since 1970 into calendar fields and back, and formats it as text.
// Seconds is the only state of a Time: the getters break it down through Fields, and the setters
// break it down, change some fields and rebuild it through FromFields and MakeCount. The C library
// therefore does the zone arithmetic and also carries dates that do not exist over into the next
// month. The current time comes in through Now, which reads the replaceable TimeClock. Names of
// days and months come from numbered messages, and the order of date and time parts from NLSData.
constexpr unsigned char DaysLeap[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr unsigned char DaysNormal[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

void RealClock(struct timespec* Now) { clock_gettime(CLOCK_REALTIME, Now); }

// mktime's result as the class counts it: an unsigned 32-bit number, so that
// a failure (-1) becomes 4294967295.
double MakeCount(struct tm& T)
{
    // The unsigned step lets counts beyond 2147483647 (January 2038) stay positive; the end of
    // 2099 is 4102444799 in UTC and still fits. mktime also rewrites T with normalised fields.
    return static_cast<double>(static_cast<uint32_t>(mktime(&T)));
}

struct tm CalendarFields(unsigned Year, unsigned Month, unsigned Day, unsigned Hour, unsigned Min,
                         unsigned Sec)
{
    struct tm T = {};
    // struct tm counts years from 1900 and months from 0, so February 2024 becomes tm_year 124 and
    // tm_mon 1.
    T.tm_year = static_cast<int>(Year) - 1900;
    T.tm_mon = static_cast<int>(Month) - 1;
    T.tm_mday = static_cast<int>(Day);
    T.tm_hour = static_cast<int>(Hour);
    T.tm_min = static_cast<int>(Min);
    T.tm_sec = static_cast<int>(Sec);
    T.tm_isdst = -1;  // let the zone decide; with GMT0 it never applies
    return T;
}

}  // namespace

// A replacement must set both tv_sec and tv_nsec, because Now passes in an uninitialised structure
// and reads both.
void (*TimeClock)(struct timespec* Now) = RealClock;

uint32_t Now(uint32_t* Result)
{
    struct timespec TS;
    TimeClock(&TS);
    // Rounds to the nearest second, with the half going up: 10 s and 500000000 ns give 11, one
    // nanosecond less gives 10.
    uint32_t Count = static_cast<uint32_t>(TS.tv_sec) + (TS.tv_nsec >= 500000000 ? 1 : 0);
    if (Result != nullptr)
        *Result = Count;
    return Count;
}

Time::Time() : Seconds(Now(nullptr)) {}

Time::Time(uint32_t S) : Seconds(S) {}

Time::Time(const struct tm& F)
{
    // mktime writes to its argument, so it works on a copy. The caller's tm_isdst is used as
    // given, unlike in FromFields.
    struct tm T = F;
    Seconds = MakeCount(T);
}

Time::Time(unsigned Year, unsigned Month, unsigned Day, unsigned Hour, unsigned Min, unsigned Sec)
    : Seconds(0)
{
    PRECONDITION(Year >= TimeMinYear && Year <= TimeMaxYear);
    PRECONDITION(Month > 0 && Month <= 12);
    // Day is not compared with the length of the month: 30 February 2023 passes and mktime makes
    // it 2 March.
    PRECONDITION(Day > 0 && Day <= 31);
    PRECONDITION(Hour < 24 && Min < 60 && Sec < 60);
    struct tm T = CalendarFields(Year, Month, Day, Hour, Min, Sec);
    Seconds = MakeCount(T);
}

struct tm Time::Fields() const
{
    // Cuts a fraction off, so 2.9 reads as second 2. Seconds is a public double; it must lie
    // within the range of uint32_t for this conversion to be defined.
    time_t Count = static_cast<time_t>(static_cast<uint32_t>(Seconds));
    struct tm T = {};
    localtime_r(&Count, &T);
    return T;
}

void Time::FromFields(struct tm& T)
{
    // T still carries the daylight saving flag of the old date. Without the reset, moving from a
    // summer to a winter date could shift the hour. A fraction in Seconds is lost here, since the
    // fields hold whole seconds.
    T.tm_isdst = -1;
    Seconds = MakeCount(T);
}

unsigned Time::GetYear() const { return static_cast<unsigned>(Fields().tm_year + 1900); }
unsigned Time::GetMonth() const { return static_cast<unsigned>(Fields().tm_mon + 1); }
unsigned Time::GetDay() const { return static_cast<unsigned>(Fields().tm_mday); }
unsigned Time::GetHour() const { return static_cast<unsigned>(Fields().tm_hour); }
unsigned Time::GetMin() const { return static_cast<unsigned>(Fields().tm_min); }
unsigned Time::GetSec() const { return static_cast<unsigned>(Fields().tm_sec); }
// 0 is Sunday, the numbering DayName takes.
unsigned Time::GetDayOfWeek() const { return static_cast<unsigned>(Fields().tm_wday); }

unsigned Time::GetSecondOfDay() const
{
    struct tm T = Fields();
    // Reads the clock face, 13:05:09 giving 47109. On a day when the zone changes its offset this
    // differs from the seconds elapsed since midnight.
    return static_cast<unsigned>(T.tm_hour * 3600 + T.tm_min * 60 + T.tm_sec);
}

void Time::GetTime(unsigned& Hour, unsigned& Min, unsigned& Sec) const
{
    struct tm T = Fields();
    Hour = static_cast<unsigned>(T.tm_hour);
    Min = static_cast<unsigned>(T.tm_min);
    Sec = static_cast<unsigned>(T.tm_sec);
}

void Time::GetDate(unsigned& Year, unsigned& Month, unsigned& Day) const
{
    struct tm T = Fields();
    Year = static_cast<unsigned>(T.tm_year + 1900);
    Month = static_cast<unsigned>(T.tm_mon + 1);
    Day = static_cast<unsigned>(T.tm_mday);
}

void Time::GetDateTime(unsigned& Year, unsigned& Month, unsigned& Day, unsigned& DayOfWeek,
                       unsigned& Hour, unsigned& Min, unsigned& Sec) const
{
    struct tm T = Fields();
    Year = static_cast<unsigned>(T.tm_year + 1900);
    Month = static_cast<unsigned>(T.tm_mon + 1);
    Day = static_cast<unsigned>(T.tm_mday);
    DayOfWeek = static_cast<unsigned>(T.tm_wday);
    Hour = static_cast<unsigned>(T.tm_hour);
    Min = static_cast<unsigned>(T.tm_min);
    Sec = static_cast<unsigned>(T.tm_sec);
}

void Time::SetYear(unsigned Year)
{
    PRECONDITION(Year >= TimeMinYear && Year <= TimeMaxYear);
    struct tm T = Fields();
    // The other fields stay, so 29 February 2024 set to 2023 becomes 1 March 2023.
    T.tm_year = static_cast<int>(Year) - 1900;
    FromFields(T);
}

void Time::SetMonth(unsigned Month)
{
    PRECONDITION(Month > 0 && Month <= 12);
    struct tm T = Fields();
    // A day the new month lacks runs over: 31 January 2023 set to month 2 becomes 3 March. A
    // following SetDay(10) then gives 10 March; to change month and day together use SetDate.
    T.tm_mon = static_cast<int>(Month) - 1;
    FromFields(T);
}

void Time::SetDay(unsigned Day)
{
    PRECONDITION(Day > 0 && Day <= 31);
    struct tm T = Fields();
    T.tm_mday = static_cast<int>(Day);
    FromFields(T);
}

void Time::SetHour(unsigned Hour)
{
    PRECONDITION(Hour < 24);
    struct tm T = Fields();
    T.tm_hour = static_cast<int>(Hour);
    FromFields(T);
}

void Time::SetMin(unsigned Min)
{
    PRECONDITION(Min < 60);
    struct tm T = Fields();
    T.tm_min = static_cast<int>(Min);
    FromFields(T);
}

void Time::SetSec(unsigned Sec)
{
    PRECONDITION(Sec < 60);
    struct tm T = Fields();
    T.tm_sec = static_cast<int>(Sec);
    FromFields(T);
}

void Time::SetTime(unsigned Hour, unsigned Min, unsigned Sec)
{
    PRECONDITION(Hour < 24 && Min < 60 && Sec < 60);
    struct tm T = Fields();
    T.tm_hour = static_cast<int>(Hour);
    T.tm_min = static_cast<int>(Min);
    T.tm_sec = static_cast<int>(Sec);
    FromFields(T);
}

void Time::SetSecondOfDay(unsigned SecondOfDay)
{
    PRECONDITION(SecondOfDay <= 23*3600 + 59*60 + 59);
    // 47109 splits into 47109 / 3600 = 13, 785 % 60 = 5 and 47109 % 60 = 9, the reverse of
    // GetSecondOfDay.
    SetTime(SecondOfDay / 3600, SecondOfDay / 60 % 60, SecondOfDay % 60);
}

void Time::SetDate(unsigned Year, unsigned Month, unsigned Day)
{
    PRECONDITION(Year >= TimeMinYear && Year <= TimeMaxYear);
    PRECONDITION(Month >= 1 && Month <= 12);
    PRECONDITION(Day >= 1 && Day <= 31);
    struct tm T = Fields();
    // All three fields change before the single conversion, so no half-changed date can run over
    // into another month.
    T.tm_year = static_cast<int>(Year) - 1900;
    T.tm_mon = static_cast<int>(Month) - 1;
    T.tm_mday = static_cast<int>(Day);
    FromFields(T);
}

int IsLeapYear(unsigned Year)
{
    // 2024 and 2000 are leap years, 2100 is not.
    return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0) ? 1 : 0;
}

unsigned DaysOfYear(unsigned Year) { return IsLeapYear(Year) ? 366 : 365; }

unsigned DaysOfMonth(unsigned aMonth, unsigned Year)
{
    CHECK((aMonth >= 1) && (aMonth <= 12));
    // Keeps the table index within 0 to 11 even when CHECK returns.
    if (aMonth < 1 || aMonth > 12)
        return 0;
    return IsLeapYear(Year) ? DaysLeap[aMonth - 1] : DaysNormal[aMonth - 1];
}

// The :: is needed because the members hide the free functions of the same name.
int Time::IsLeapYear() const { return ::IsLeapYear(GetYear()); }
unsigned Time::DaysOfYear() const { return ::DaysOfYear(GetYear()); }
unsigned Time::DaysOfMonth() const { return ::DaysOfMonth(GetMonth(), GetYear()); }

// Long names take messages 800 to 806 and short ones 807 to 813. Day must be 0 to 6, since 7 would
// already select a short name.
String DayName(unsigned Day) { return LoadMsg(static_cast<uint16_t>(800 + Day)); }
String ShortDayName(unsigned Day) { return LoadMsg(static_cast<uint16_t>(807 + Day)); }

String MonthName(unsigned aMonth)
{
    CHECK((aMonth >= 1) && (aMonth <= 12));
    // January is message 814 and December 825; the short names follow at 826 to 837.
    return LoadMsg(static_cast<uint16_t>(813 + aMonth));
}

String ShortMonthName(unsigned aMonth)
{
    CHECK((aMonth >= 1) && (aMonth <= 12));
    return LoadMsg(static_cast<uint16_t>(825 + aMonth));
}

String Time::DateStr() const
{
    unsigned Y, M, D;
    GetDate(Y, M, D);
    char Sep = NLSData.DateSep;
    // With '-' as separator, 5 March 2024 gives 03-05-2024, 05-03-2024 or 2024-03-05 for 0, 1 and
    // 2.
    switch (NLSData.Date) {
    case 0: return String("%02d%c%02d%c%04d", M, Sep, D, Sep, Y);
    case 1: return String("%02d%c%02d%c%04d", D, Sep, M, Sep, Y);
    case 2: return String("%04d%c%02d%c%02d", Y, Sep, M, Sep, D);
    }
    INTERNAL_ERROR("Unknown value for NLSData.Date");
    return String();
}

String Time::TimeStr(int WithSeconds) const
{
    unsigned H, M, S;
    GetTime(H, M, S);
    char Sep = NLSData.TimeSep;
    switch (NLSData.Time) {
    case 1:
        return WithSeconds ? String("%02d%c%02d%c%02d", H, Sep, M, Sep, S)
                           : String("%02d%c%02d", H, Sep, M);
    case 0: {
        // Noon shows as 00 pm and midnight as 00 am.
        const char* Half = H >= 12 ? "pm" : "am";
        // 13:05 is shown as 01:05 pm.
        unsigned Shown = H >= 12 ? H - 12 : H;
        return WithSeconds ? String("%02d%c%02d%c%02d %s", Shown, Sep, M, Sep, S, Half)
                           : String("%02d%c%02d %s", Shown, Sep, M, Half);
    }
    }
    INTERNAL_ERROR("Unknown value for NLSData.Time");
    return String();
}

String Time::DateAndTimeStr(int WithSeconds) const
{
    return DateStr() + " " + TimeStr(WithSeconds);
}

String Time::DateTimeStr(const String& Format) const
{
    struct tm T = Fields();
    char Buf[512];
    // strftime returns 0 when the text and its terminator do not fit in Buf, and also when the
    // text is empty, as for an empty Format. Buf may then hold nothing usable, hence the return
    // before it is read.
    size_t Result = strftime(Buf, sizeof Buf, Format.c_str(), &T);
    CHECK(Result != 0);
    if (Result == 0)
        return String();
    return String(Buf);
}

void Time::Load(Stream& S) { S >> Seconds; }
void Time::Store(Stream& S) const { S << Seconds; }
void TimeDiff::Load(Stream& S) { S >> Seconds; }
void TimeDiff::Store(Stream& S) const { S << Seconds; }
