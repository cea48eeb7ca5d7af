#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable for this process while it lives, then puts back what was there.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const QByteArray& value)
        : FName(name), FWasSet(qEnvironmentVariableIsSet(name)), FBefore(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~TScopedEnv()
    {
        if (FWasSet)
            qputenv(FName, FBefore);
        else
            qunsetenv(FName);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* FName;
    bool FWasSet;
    QByteArray FBefore;
};
