#pragma once
// Sets TZ for the process while it lives (a POSIX rule such as "JST-9" or a zone name such as
// "Asia/Shanghai"), then puts back what was there, unset included.
#include <QByteArray>

#include <ctime>

class TimeZoneScope {
public:
    explicit TimeZoneScope(const char *tz) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope &) = delete;
    TimeZoneScope &operator=(const TimeZoneScope &) = delete;

private:
    QByteArray m_old;
    bool m_had;
};
