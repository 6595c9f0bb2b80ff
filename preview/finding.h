#pragma once

#include <QString>
#include <QVector>

// One line of the preview's check report: something the kiosk accepts silently that is probably a
// mistake (a warning), or a settings file that the kiosk refuses (an error).
struct Finding
{
    enum Severity {
        Warning,
        Error,
    };

    Severity severity = Warning;
    int line = 0;      // line in the settings file; 0 when the parser cannot tell
    int column = 0;    // column, for parse errors only; 0 when not known
    QString element;   // what the line is about: "<price>", "panel 2 <content>", "scan 4600000000015"
    QString text;
    QString place;     // what the line begins with instead of the settings file (an output file)
};

using Findings = QVector<Finding>;

namespace preview_text {
// The preview's own texts, through Qt's translation in the context "CPreview".
QString tr(const char* text);
}

// The report line of a finding: "FILE:LINE: warning: ELEMENT: TEXT", without the line number
// when it is not known and with ":COLUMN" after it when that is.
QString format_finding(const QString& file, const Finding& finding);

// The findings in the order of their lines; those without a line after the others, each group in
// the order in which they were found.
Findings sorted_by_line(const Findings& findings);

int count_of(const Findings& findings, Finding::Severity severity);

// The tool's exit code: 2 when there is an error, 1 when there are warnings only, else 0.
int exit_code_for(const Findings& findings);
