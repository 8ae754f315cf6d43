// Points and spans of time as seconds since 1970 (local time of the
// process's time zone), with calendar fields and national text formats.
// Years 1970 to 2099 can be held: controller clocks count 32-bit seconds
// since 1970 and must pass 2038.
#pragma once
#include <cstdint>
#include <ctime>

#include "virko/stream.h"
#include "virko/String.h"

constexpr unsigned TimeMinYear = 1970;
constexpr unsigned TimeMaxYear = 2099;

class Time : public Streamable {
public:
    Time();                          // now, to the nearest second
    explicit Time(uint32_t Seconds);
    explicit Time(const struct tm& Fields);
    Time(unsigned Year, unsigned Month, unsigned Day, unsigned Hour, unsigned Min, unsigned Sec);
    Time(const Time& T) = default;
    Time& operator=(const Time& T) = default;
    explicit Time(StreamableInitMarker) : Seconds(0) {}

    double Seconds;

    unsigned GetYear() const;
    unsigned GetMonth() const;
    unsigned GetDay() const;
    unsigned GetHour() const;
    unsigned GetMin() const;
    unsigned GetSec() const;
    unsigned GetDayOfWeek() const;
    unsigned GetSecondOfDay() const;
    void GetTime(unsigned& Hour, unsigned& Min, unsigned& Sec) const;
    void GetDate(unsigned& Year, unsigned& Month, unsigned& Day) const;
    void GetDateTime(unsigned& Year, unsigned& Month, unsigned& Day, unsigned& DayOfWeek,
                     unsigned& Hour, unsigned& Min, unsigned& Sec) const;

    void SetYear(unsigned Year);
    void SetMonth(unsigned Month);
    void SetDay(unsigned Day);
    void SetHour(unsigned Hour);
    void SetMin(unsigned Min);
    void SetSec(unsigned Sec);
    void SetTime(unsigned Hour, unsigned Min, unsigned Sec);
    void SetSecondOfDay(unsigned SecondOfDay);
    void SetDate(unsigned Year, unsigned Month, unsigned Day);

    int IsLeapYear() const;
    unsigned DaysOfYear() const;
    unsigned DaysOfMonth() const;

    String DateStr() const;
    String TimeStr(int WithSeconds) const;
    String DateAndTimeStr(int WithSeconds) const;
    String DateTimeStr(const String& Format) const;

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    uint16_t GetClassID() const override { return 192; }
    // An empty object for a reader; the class is not registered (it is
    // stored only as a member of other objects).
    static Streamable* Build() { return new Time(StreamableInit); }

private:
    struct tm Fields() const;
    void FromFields(struct tm& T);
};

class TimeDiff : public Streamable {
public:
    explicit TimeDiff(double S = 0) : Seconds(S) {}
    TimeDiff(const TimeDiff& T) = default;
    TimeDiff& operator=(const TimeDiff& T) = default;
    explicit TimeDiff(StreamableInitMarker) : Seconds(0) {}

    double Seconds;

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    uint16_t GetClassID() const override { return 193; }
    static Streamable* Build() { return new TimeDiff(StreamableInit); }
};

// The current time as a count of seconds, also stored through Result.
uint32_t Now(uint32_t* Result = nullptr);

int IsLeapYear(unsigned Year);
unsigned DaysOfYear(unsigned Year);
unsigned DaysOfMonth(unsigned Month, unsigned Year);

String DayName(unsigned Day);        // 0 = Sunday
String ShortDayName(unsigned Day);
String MonthName(unsigned Month);    // 1 = January
String ShortMonthName(unsigned Month);

// The source of the current time (seconds and nanoseconds of the real-time
// clock); tests replace it to take "now" at a chosen instant.
extern void (*TimeClock)(struct timespec* Now);
