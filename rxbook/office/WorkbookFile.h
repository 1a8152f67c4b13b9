#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The two containers a workbook file comes in, read without the office: an .xlsx is a zip package of XML
// parts, an .xls a compound file (OLE2) holding the BIFF workbook stream. Every read is bounded by the file and
// fails, instead of reading past the end, on a short or damaged file.
namespace workbookfile {

enum class Container { Zip, Compound, Other };

// Told apart by the first bytes.
Container containerOf(const QByteArray& file);

// One member of a zip package, by name, inflated; nothing when it is missing or cannot be read.
std::optional<QByteArray> zipMember(const QByteArray& zip, const QByteArray& name);

// The first stream of a compound file whose name is one of names (case-insensitive), whole; nothing when
// there is none or it cannot be read whole.
std::optional<QByteArray> compoundStream(const QByteArray& file, const QStringList& names);

// The BIFF workbook stream of an .xls: "Workbook" (Excel 97 and later) or "Book" (Excel 5.0/95).
std::optional<QByteArray> biffWorkbookStream(const QByteArray& file);

// What is damaged in a workbook file, in plain words ("the part xl/worksheets/sheet2.xml is damaged (its
// check sum does not match)"); nothing when the container is whole. A zip package is whole when every part
// inflates to its size with its check sum and every XML part is well-formed; a compound file when its
// workbook stream (or the encrypted package of an encrypted .xlsx) can be read whole and its records, each
// sheet's from its start to its end, fit the stream. A file in neither container is not judged here
// (nothing). What the office would silently skip or repair is found here instead.
std::optional<QString> damageIn(const QByteArray& file);

// The same for a file on disk; a file that cannot be read, or that is far larger than any template, is
// reported too.
std::optional<QString> damageInFile(const QString& path);

} // namespace workbookfile
