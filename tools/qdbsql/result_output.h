#pragma once
// How qdbsql prints a result as text: CSV rows as they come, aligned text block by
// block. Values are written as the fields give them (binary values as \x and hex
// digits); only the way the text is put together and written is qdbsql's own.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace host {
class TDataSet;
class TField;
}  // namespace host

namespace qdbsql {

// Rows the aligned output measures before it prints them: the columns take the widths
// of the first block and grow, never shrink, for a later block that needs more.
inline constexpr std::size_t kAlignedBlockRows = 10000;

// A field's value of the current record as UTF-8 text: empty for NULL, binary values
// as \x and two lower-case hex digits a byte.
std::string ValueText(host::TField* Field);
// Appends the two lower-case hex digits of every byte.
void AppendHex(std::string& Out, std::string_view Bytes);
// Terminal cells of UTF-8 text: two for a wide character, none for a combining mark.
std::size_t Cells(std::string_view Text);

// Prints the dataset's records from the first to the last: a header line with the
// fields' names, then one line a record, NULL as an empty field, a field quoted when it
// holds a comma, a quote or a line break (as psql --csv writes it).
void PrintCsv(host::TDataSet& DataSet, std::FILE* Out);
// Appends Text as a CSV field; with QuoteEmpty an empty text is written "" (COPY's CSV,
// where an empty field is NULL).
void AppendCsvField(std::string& Out, std::string_view Text, bool QuoteEmpty = false);

// Writes the records as COPY's CSV (\copy ... to): NULL an empty field, an empty text
// "", a first line of the fields' names with Header; the number of records written.
std::size_t WriteCopyCsv(host::TDataSet& DataSet, std::FILE* Out, bool Header);

// Prints the records as aligned text: a header, a rule, the records, "(N rows)".
// Records are measured and printed BlockRows at a time, so the memory used does not
// grow with the result.
void PrintAligned(host::TDataSet& DataSet, std::FILE* Out, std::size_t BlockRows = kAlignedBlockRows);

}  // namespace qdbsql
