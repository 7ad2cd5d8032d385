#include "tools/qdbsql/result_output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/QdbSQL.h"
#include "dataset/QdbDataset.h"
#include "host/CodePages.h"
#include "host/DB.h"
#include "host/Exceptions.h"
#include "host/Terminal.h"
#include "host/Variant.h"

namespace qdbsql {

namespace {

bool IsBinary(host::TFieldType Type) {
  switch (Type) {
    case host::ftBytes:
    case host::ftVarBytes:
    case host::ftBlob:
    case host::ftGraphic:
    case host::ftTypedBinary: return true;
    default: return false;
  }
}

// Long values a field would read through a blob stream.
bool IsLong(host::TFieldType Type) {
  switch (Type) {
    case host::ftMemo:
    case host::ftFmtMemo:
    case host::ftBlob:
    case host::ftGraphic:
    case host::ftTypedBinary: return true;
    default: return false;
  }
}

bool IsNumeric(host::TFieldType Type) {
  switch (Type) {
    case host::ftSmallint:
    case host::ftInteger:
    case host::ftWord:
    case host::ftFloat:
    case host::ftCurrency:
    case host::ftBCD:
    case host::ftLargeint:
    case host::ftFMTBcd:
    case host::ftAutoInc: return true;
    default: return false;
  }
}

// The text of a field that is neither binary nor NULL (host text).
std::string FieldText(host::TField* Field) {
  if (Field->DataType() == host::ftFloat) {
    // The shortest text that reads back as the double, as the server writes it (the
    // field's own text has 15 digits, which can name another double).
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, Field->AsFloat());
    return std::string(text, r.ptr);
  }
  try {
    return Field->AsString();
  } catch (const host::EDatabaseError&) {
    // A value no field holds (a date BC, 'infinity', NaN) prints as the server sent
    // it: the statement keeps its text.
    auto* dataset = dynamic_cast<qdb::TQuernDataset*>(Field->DataSet());
    if (dataset == nullptr || Field->FieldNo() < 1) throw;
    std::vector<char> record(static_cast<std::size_t>(dataset->QuernSQL()->RecordSize()));
    if (!dataset->GetCurrentRecord(record.data())) throw;
    return dataset->QuernSQL()->GetFieldValue(host::Variant(static_cast<std::int32_t>(Field->FieldNo() - 1))).AsString();
  }
}

// Writes whole lines in chunks of about this many bytes.
constexpr std::size_t kWriteChunk = 1 << 16;

void Flush(std::string& Pending, std::FILE* Out) {
  std::fwrite(Pending.data(), 1, Pending.size(), Out);
  Pending.clear();
}

// The values of the current record of a dataset walked from the first record to the
// last. A long value of a dataset on a statement is read from the statement's row,
// which holds the same record just fetched, instead of through a blob stream; the
// field's own way is taken whenever the two could differ.
class TRecordReader {
public:
  explicit TRecordReader(host::TDataSet& DataSet)
      : dataset_(DataSet), quern_(dynamic_cast<qdb::TQuernDataset*>(&DataSet)) {
    for (int i = 0; i < DataSet.FieldCount(); ++i) {
      host::TField* field = DataSet.Fields()[i];
      fields_.push_back({field, field->DataType(), IsBinary(field->DataType()),
                         IsLong(field->DataType()) && field->FieldNo() > 0});
    }
  }

  std::size_t Count() const { return fields_.size(); }
  host::TField* Field(std::size_t I) const { return fields_[I].Field; }
  bool Numeric(std::size_t I) const { return IsNumeric(fields_[I].Type); }

  // Appends the UTF-8 text of field I of the current record; false for NULL (nothing
  // appended).
  bool Append(std::size_t I, std::string& Out) {
    const Column& c = fields_[I];
    if (c.Field->IsNull()) return false;
    if (c.Long && quern_ != nullptr) {
      qdb::TQuernSQL* sql = quern_->QuernSQL();
      if (sql->Active() && sql->CurrentRow() == dataset_.RecNo() - 1) {
        const host::Variant value = sql->GetFieldValue(host::Variant(static_cast<std::int32_t>(c.Field->FieldNo() - 1)));
        if (c.Binary)
          AppendBinary(Out, host::VarByteArrayToString(value));
        else
          AppendText(Out, value.AsString());
        return true;
      }
    }
    if (c.Binary)
      AppendBinary(Out, c.Field->AsString());
    else
      AppendText(Out, FieldText(c.Field));
    return true;
  }

private:
  struct Column {
    host::TField* Field;
    host::TFieldType Type;
    bool Binary;
    bool Long;  // read from the statement's row when it is the current record
  };

  static void AppendBinary(std::string& Out, std::string_view Bytes) {
    Out += "\\x";
    AppendHex(Out, Bytes);
  }
  static void AppendText(std::string& Out, const std::string& Text) {
    if (host::AnsiCodePage() == host::TCodePage::cpUtf8)
      Out += Text;
    else
      Out += host::AnsiToUtf8(Text);
  }

  host::TDataSet& dataset_;
  qdb::TQuernDataset* quern_;
  std::vector<Column> fields_;
};

}  // namespace

void AppendHex(std::string& Out, std::string_view Bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = Out.size();
  Out.resize(at + 2 * Bytes.size());
  char* p = Out.data() + at;
  for (unsigned char b : Bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0xF];
  }
}

std::string ValueText(host::TField* Field) {
  if (Field->IsNull()) return {};
  std::string text;
  if (IsBinary(Field->DataType())) {
    const std::string bytes = Field->AsString();
    text.reserve(2 + 2 * bytes.size());
    text = "\\x";
    AppendHex(text, bytes);
    return text;
  }
  return host::AnsiToUtf8(FieldText(Field));
}

std::size_t Cells(std::string_view Text) {
  // Printable ASCII takes one cell a character: most values are measured without
  // decoding them.
  if (std::all_of(Text.begin(), Text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return Text.size();
  return static_cast<std::size_t>(host::TextWidth(Text, host::TCodePage::cpUtf8));
}

void AppendCsvField(std::string& Out, std::string_view Text, bool QuoteEmpty) {
  // One pass over the text (find_first_of would search the four characters at every one).
  const bool quote = (QuoteEmpty && Text.empty()) || std::any_of(Text.begin(), Text.end(), [](char c) {
                       return c == ',' || c == '"' || c == '\n' || c == '\r';
                     });
  if (!quote) {
    Out += Text;
    return;
  }
  Out += '"';
  for (char c : Text) {
    if (c == '"') Out += '"';
    Out += c;
  }
  Out += '"';
}

namespace {

std::size_t WriteCsv(host::TDataSet& DataSet, std::FILE* Out, bool Header, bool QuoteEmpty) {
  TRecordReader reader(DataSet);
  std::string pending;
  if (Header) {
    for (std::size_t i = 0; i < reader.Count(); ++i) {
      if (i) pending += ',';
      AppendCsvField(pending, host::AnsiToUtf8(reader.Field(i)->DisplayName()));
    }
    pending += '\n';
  }
  std::string value;
  std::size_t rows = 0;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
    for (std::size_t i = 0; i < reader.Count(); ++i) {
      if (i) pending += ',';
      value.clear();
      if (reader.Append(i, value)) AppendCsvField(pending, value, QuoteEmpty);
    }
    pending += '\n';
    ++rows;
    if (pending.size() >= kWriteChunk) Flush(pending, Out);
  }
  Flush(pending, Out);
  return rows;
}

}  // namespace

void PrintCsv(host::TDataSet& DataSet, std::FILE* Out) { WriteCsv(DataSet, Out, true, false); }

std::size_t WriteCopyCsv(host::TDataSet& DataSet, std::FILE* Out, bool Header) {
  return WriteCsv(DataSet, Out, Header, true);
}

void PrintAligned(host::TDataSet& DataSet, std::FILE* Out, std::size_t BlockRows) {
  TRecordReader reader(DataSet);
  const std::size_t columns = reader.Count();
  std::vector<std::string> titles;
  std::vector<std::size_t> widths;
  for (std::size_t i = 0; i < columns; ++i) {
    titles.push_back(host::AnsiToUtf8(reader.Field(i)->DisplayName()));
    widths.push_back(Cells(titles.back()));
  }
  // A block's texts one after the other, where each value ends and its width in cells.
  std::string texts;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> cells;
  std::string pending;
  const auto appendCell = [&](std::string_view text, std::size_t width, std::size_t i, bool right) {
    pending += i ? " | " : " ";
    if (right) pending.append(widths[i] - width, ' ');
    pending += text;
    if (!right) pending.append(widths[i] - width, ' ');
  };
  const auto endLine = [&] {
    while (!pending.empty() && pending.back() == ' ') pending.pop_back();
    pending += '\n';
  };
  bool headerDone = false;
  const auto printBlock = [&] {
    if (!headerDone) {
      for (std::size_t i = 0; i < columns; ++i) appendCell(titles[i], Cells(titles[i]), i, false);
      endLine();
      for (std::size_t i = 0; i < columns; ++i) {
        pending += i ? "-+-" : "-";
        pending.append(widths[i], '-');
      }
      pending += "-\n";
      headerDone = true;
    }
    std::size_t begin = 0;
    for (std::size_t v = 0; v < ends.size(); ++v) {
      const std::size_t i = v % columns;
      appendCell(std::string_view(texts).substr(begin, ends[v] - begin), cells[v], i, reader.Numeric(i));
      begin = ends[v];
      if (i + 1 == columns) {
        endLine();
        if (pending.size() >= kWriteChunk) Flush(pending, Out);
      }
    }
    texts.clear();
    ends.clear();
    cells.clear();
  };
  std::size_t rows = 0, inBlock = 0;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
    for (std::size_t i = 0; i < columns; ++i) {
      const std::size_t at = texts.size();
      reader.Append(i, texts);
      const std::size_t width = Cells(std::string_view(texts).substr(at));
      widths[i] = std::max(widths[i], width);
      ends.push_back(texts.size());
      cells.push_back(width);
    }
    ++rows;
    if (++inBlock == BlockRows) {
      printBlock();
      inBlock = 0;
    }
  }
  printBlock();
  pending += "(" + std::to_string(rows) + (rows == 1 ? " row)\n" : " rows)\n");
  Flush(pending, Out);
}

}  // namespace qdbsql
