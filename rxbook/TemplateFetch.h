#pragma once

#include <QString>

// One workbook's template copy: the template's path on the host (relative to the data library unless it starts
// with "/") and the output file it is copied to.
struct TemplateFetch
{
    QString fromPath;
    QString toPath;

    friend bool operator==(const TemplateFetch&, const TemplateFetch&) = default;
};
