/*
 * Formats, orders and counts check-report findings, and maps them to the tool's exit code.
 */
#include "finding.h"

#include <QCoreApplication>

#include <algorithm>

QString preview_text::tr(const char* text)
{
    return QCoreApplication::translate("CPreview", text);
}

QString format_finding(const QString& file, const Finding& finding)
{
    QString place = finding.place.isEmpty() ? file : finding.place;
    if (finding.place.isEmpty() && finding.line > 0) {
        place += QLatin1Char(':') + QString::number(finding.line);
        if (finding.column > 0)
            place += QLatin1Char(':') + QString::number(finding.column);
    }
    const QString severity =
        finding.severity == Finding::Error ? QStringLiteral("error") : QStringLiteral("warning");
    QString line = place + QStringLiteral(": ") + severity + QStringLiteral(": ");
    if (!finding.element.isEmpty())
        line += finding.element + QStringLiteral(": ");
    return line + finding.text;
}

Findings sorted_by_line(const Findings& findings)
{
    Findings sorted = findings;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Finding& a, const Finding& b) {
        // Findings with a line sort before those without; stable_sort keeps the found order among
        // equal lines.
        if ((a.line > 0) != (b.line > 0))
            return a.line > 0;
        return a.line < b.line;
    });
    return sorted;
}

int count_of(const Findings& findings, Finding::Severity severity)
{
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [severity](const Finding& f) { return f.severity == severity; }));
}

int exit_code_for(const Findings& findings)
{
    // Any error gives 2, whatever the warnings.
    if (count_of(findings, Finding::Error) > 0)
        return 2;
    return findings.isEmpty() ? 0 : 1;
}
