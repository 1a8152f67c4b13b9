#pragma once

#include <QDate>
#include <QString>

// The invoice key of the unattended command line: 27 characters at fixed places, customer (7), invoice (7),
// location (5) and the invoice date as year, month, day (8). Numbers may be padded with zeros or blanks.
struct InvoiceKey
{
    static constexpr int kCustomerLength = 7;
    static constexpr int kInvoiceLength = 7;
    static constexpr int kLocationLength = 5;
    static constexpr int kDateLength = 8;
    static constexpr int kLength = kCustomerLength + kInvoiceLength + kLocationLength + kDateLength;
    // Bytes per file name on Linux file systems (NAME_MAX).
    static constexpr int kMaxFileNameBytes = 255;
    // The most a workbook's file name adds after the key: the line sequence (three digits on the host) and ".xlsx".
    static constexpr int kLongestNameEnding = 3 + 5;

    // The digit fields with surrounding blanks removed; they are checked as numbers by the query, not here.
    QString customer;
    QString invoice;
    QString location;
    // monthDayYear of the date field (month/day/year) and that text read as a date.
    QString dateText;
    QDate date;

    // Characters past the 27th are ignored here; the whole parameter still names the workbook files.
    static InvoiceKey parse(const QString& parameter);
    // What is wrong with the parameter as an invoice key, in words for the user ("it has 3 characters ..."):
    // shorter than 27 characters, a number field that is no whole number, a date that is none. Empty when it
    // is a key. Looks at the text only; whether the host has the invoice is the host's to say.
    static QString problem(const QString& parameter);

    // Text from the host (the key, a line sequence) as it goes into a workbook's file name: every character
    // but ASCII letters, digits, blank, ".", "-" and "_" becomes "_", so that the file stays in the workbook
    // folder and its name holds no control characters, whatever the host sent.
    static QString fileNamePart(const QString& text);
    // True when the workbook file names of this parameter (its file-name part followed by the longest ending)
    // fit the file system; a longer one would fail only at the first workbook, after the host was asked.
    static bool fitsFileNames(const QString& parameter);
};

// Eight characters year, month, day to the text month/day/year; "01/01/1900" when the argument is not
// 8 characters long or does not name a calendar date. Digits are copied unchanged (01/05/2020).
QString monthDayYear(const QString& yyyymmdd);

// monthDayYear's text back to a date.
QDate dateFromMonthDayYear(const QString& mmddyyyy);
