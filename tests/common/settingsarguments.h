#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Which settings file the kiosk reads for a command line: one table for the start-up's unit test
// and for the runs of the real program.
struct SettingsArgumentCase
{
    const char* tag;
    QStringList arguments; // after the program's name; "@DIR@" stands for the working directory
    QString file;          // the file read, relative to the working directory
    bool needs_process;    // what only a real process in a real working directory shows
};

inline QVector<SettingsArgumentCase> settings_argument_cases()
{
    return {
        {"no argument: zrvn.xml in the working directory", {}, "zrvn.xml", true},
        {"/i names the file", {"/ia.xml"}, "a.xml", false},
        {"last /i wins", {"/ia.xml", "/ib.xml"}, "b.xml", false},
        {"last /i wins over other arguments", {"/ib.xml", "extra", "/ia.xml", "more"}, "a.xml", false},
        {"/i alone: zrvn.xml", {"/i"}, "zrvn.xml", false},
        {"a later /i alone: zrvn.xml", {"/ia.xml", "/i"}, "zrvn.xml", false},
        {"upper-case /I is ignored", {"/Ia.xml"}, "zrvn.xml", false},
        {"-i is ignored", {"-ia.xml"}, "zrvn.xml", false},
        {"relative to the working directory", {"/isub/c.xml"}, "sub/c.xml", true},
        {"absolute path", {"/i@DIR@/sub/c.xml"}, "sub/c.xml", true},
        {"name with a blank", {"/imy settings.xml"}, "my settings.xml", false},
        {"named file missing: no fallback to zrvn.xml", {"/inone.xml"}, "none.xml", true},
    };
}
