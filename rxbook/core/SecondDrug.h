#pragma once

#include <QString>

// The second drug of a workbook, as the document assembly works it out for each drug line: from the host's
// combination of two of the invoice's drugs, or the drug master's second-drug columns of the line's drug.
struct SecondDrug
{
    qint64 quantity = 0; // total quantity of its line
    QString description; // as read, trailing blanks included
    double grams = 0;
};
