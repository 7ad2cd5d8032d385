/*
 * Turns a component tree into form text and form text back into components. Reading has two
 * stages: Parser builds a tree of Node, Prop and Value, then FormReader walks it, creates the
 * components, sets their properties and resolves references between them before Loaded runs.
 * FormWriter goes from the components' property tables to text. Properties that are not published
 * pass through DefineProperties, where reader and writer hand themselves to the object and serve
 * its callbacks. The writer's notation must stay readable to Parser, so a change to one needs the
 * matching change to the other.
 */
#include "host/FormFiles.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "host/CodePages.h"
#include "host/Exceptions.h"
#include "host/Properties.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

namespace host {

TFiler::~TFiler() = default;
TReader::~TReader() = default;
TWriter::~TWriter() = default;

// EndReading takes off only csReading, so these helpers leave csLoading in place for Loaded to
// deal with.
void TReader::BeginReading(TComponent* Component) {
  Component->state_.Include(csLoading);
  Component->state_.Include(csReading);
}

void TReader::EndReading(TComponent* Component) { Component->state_.Exclude(csReading); }

void TReader::CallLoaded(TComponent* Component) { Component->Loaded(); }

void TWriter::SetWriting(TComponent* Component, bool Writing) {
  if (Writing)
    Component->state_.Include(csWriting);
  else
    Component->state_.Exclude(csWriting);
}

namespace {

// ---- the parsed form ----------------------------------------------------------

struct Value {
  // The kind decides which of the fields below is valid. The parser fills this structure from
  // text, and the writer fills it for Render.
  enum Kind : uint8_t { Integer, Float, String, Ident, Set, List, Binary } kind = Integer;
  int64_t integer = 0;
  double real = 0;
  // A decimal integer beyond 64 bits is a Float (its nearest double) that remembers its
  // digits here: earlier writers put large floats so, and an integer property refuses it.
  bool wideInteger = false;
  std::string text;  // String, Ident, Binary (the bytes); the digits of a wide integer
  std::vector<Value> items;  // Set (idents), List
  int line = 0;
};

struct Prop {
  std::string name;
  Value value;
  int line = 0;
};

// One object of the file; an empty name means it was written with its class alone. Properties and
// children are kept in separate lists, so the reader sets all properties of an object before it
// creates the children, even where the file mixes them.
struct Node {
  std::string name;
  std::string className;
  int line = 0;
  std::vector<Prop> props;
  std::vector<Node> children;
};

[[noreturn]] void SyntaxError(int line, const std::string& what) {
  throw EReadError(Format("Form file error on line %d: %s", {line, what}));
}

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Nesting deeper than this is not a form anyone wrote; refusing it keeps the
// recursive reader's stack bounded.
constexpr int kMaxDepth = 200;

// A recursive-descent parser that looks one token ahead: Peek classifies what stands at pos_, and
// the parsing methods move past it. text_ is a view, so the caller's text must stay alive during
// the parse; the Node returned owns its strings.
class Parser {
public:
  explicit Parser(std::string_view text) : text_(text) {}

  Node ParseRoot() {
    Node root = ParseObject(0);
    SkipBlanks();
    if (pos_ < text_.size()) SyntaxError(line_, "end of file expected after the last 'end'");
    return root;
  }

private:
  enum class Tok { End, Ident, Number, String, Symbol };

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++pos_;
    }
  }

  // Skips blanks and leaves pos_ on the first character of the token. A sign starts a number only
  // when a digit or '$' follows directly; otherwise '+' stays a symbol, which is what lets it join
  // string pieces.
  Tok Peek() {
    SkipBlanks();
    if (pos_ >= text_.size()) return Tok::End;
    char c = text_[pos_];
    if (IsIdentStart(c)) return Tok::Ident;
    if (IsDigit(c) || c == '$' ||
        ((c == '-' || c == '+') && pos_ + 1 < text_.size() && (IsDigit(text_[pos_ + 1]) || text_[pos_ + 1] == '$')))
      return Tok::Number;
    if (c == '\'' || c == '#') return Tok::String;
    return Tok::Symbol;
  }

  // Needs pos_ on the token, where Peek leaves it. At most 20 characters are quoted, so a long
  // line does not flood the message.
  std::string Describe(Tok t) {
    switch (t) {
      case Tok::End: return "end of file";
      case Tok::Symbol: return "'" + std::string(1, text_[pos_]) + "'";
      default: {
        size_t end = pos_;
        while (end < text_.size() && end - pos_ < 20 && static_cast<unsigned char>(text_[end]) > ' ') ++end;
        return "'" + std::string(text_.substr(pos_, end - pos_)) + "'";
      }
    }
  }

  // A name, possibly dotted ("SQL.Strings", "Module.Session1").
  std::string Ident() {
    if (Peek() != Tok::Ident) SyntaxError(line_, "identifier expected but " + Describe(Peek()) + " found");
    size_t start = pos_;
    for (;;) {
      while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
      // A dot continues the name only when a letter or underscore follows, so "SQL.Strings" is one
      // name and a trailing dot stays unread.
      if (pos_ + 1 < text_.size() && text_[pos_] == '.' && IsIdentStart(text_[pos_ + 1])) {
        ++pos_;
        continue;
      }
      break;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  bool AtKeyword(std::string_view word) {
    if (Peek() != Tok::Ident) return false;
    size_t end = pos_;
    while (end < text_.size() && IsIdentChar(text_[end])) ++end;
    // A dotted name that merely begins with the word is no keyword. ParseObject relies on this
    // when it consumes a keyword with Ident, which would otherwise take the dotted rest along.
    if (end < text_.size() && text_[end] == '.') return false;
    return SameText(text_.substr(pos_, end - pos_), word);
  }

  void Expect(char symbol) {
    if (Peek() != Tok::Symbol || text_[pos_] != symbol)
      SyntaxError(line_, "'" + std::string(1, symbol) + "' expected but " + Describe(Peek()) + " found");
    ++pos_;
  }

  bool TrySymbol(char symbol) {
    if (Peek() == Tok::Symbol && text_[pos_] == symbol) {
      ++pos_;
      return true;
    }
    return false;
  }

  // The depth is handed on to ParseValue, so nested objects and the lists inside them draw on the
  // same limit.
  Node ParseObject(int depth) {
    if (depth > kMaxDepth) SyntaxError(line_, "objects nested too deeply");
    if (!AtKeyword("object")) SyntaxError(line_, "'object' expected but " + Describe(Peek()) + " found");
    Node node;
    node.line = line_;
    Ident();
    std::string first = Ident();
    // Whether the first word was a name or a class shows only at the next symbol: "object Edit1:
    // TEdit" has both, "object TEdit" leaves the name empty.
    if (TrySymbol(':')) {
      node.name = first;
      node.className = Ident();
    } else {
      node.className = first;
    }
    for (;;) {
      Tok t = Peek();
      if (t == Tok::End) SyntaxError(line_, "'end' expected but end of file found");
      if (AtKeyword("end")) {
        Ident();
        return node;
      }
      if (AtKeyword("object")) {
        node.children.push_back(ParseObject(depth + 1));
        continue;
      }
      if (t != Tok::Ident) SyntaxError(line_, "property name expected but " + Describe(t) + " found");
      Prop prop;
      prop.line = line_;
      prop.name = Ident();
      Expect('=');
      prop.value = ParseValue(depth);
      node.props.push_back(std::move(prop));
    }
  }

  Value ParseValue(int depth) {
    if (depth > kMaxDepth) SyntaxError(line_, "values nested too deeply");
    Value v;
    Tok t = Peek();
    v.line = line_;
    switch (t) {
      case Tok::Number: return ParseNumber();
      case Tok::String: {
        v.kind = Value::String;
        v.text = ParseStringPart();
        // Pieces joined by '+' make one value, also across lines. Inside a list ('a' 'b')
        // therefore has two items and ('a' + 'b') has one.
        while (TrySymbol('+')) {
          if (Peek() != Tok::String) SyntaxError(line_, "string expected after '+'");
          v.text += ParseStringPart();
        }
        return v;
      }
      case Tok::Ident:
        v.kind = Value::Ident;
        v.text = Ident();
        return v;
      case Tok::End: SyntaxError(line_, "property value expected but end of file found");
      case Tok::Symbol: break;
    }
    if (TrySymbol('[')) {
      v.kind = Value::Set;
      // The empty set is taken here, because the loop below demands a name first. For the same
      // reason a comma directly before ']' is refused.
      if (TrySymbol(']')) return v;
      for (;;) {
        Value item;
        item.kind = Value::Ident;
        item.line = line_;
        item.text = Ident();
        v.items.push_back(std::move(item));
        if (TrySymbol(']')) return v;
        Expect(',');
      }
    }
    if (TrySymbol('(')) {
      v.kind = Value::List;
      // Blanks alone separate the items, and an item may itself be a list, one level deeper.
      while (!TrySymbol(')')) {
        if (Peek() == Tok::End) SyntaxError(line_, "')' expected but end of file found");
        v.items.push_back(ParseValue(depth + 1));
      }
      return v;
    }
    if (TrySymbol('{')) {
      v.kind = Value::Binary;
      // Holds the first digit of a pair, or -1 between pairs. Blanks and line ends do not reset
      // it, so a byte may be split across lines; 4 and then A give 4 * 16 + 10 = 74.
      int high = -1;
      for (;;) {
        if (pos_ >= text_.size()) SyntaxError(line_, "'}' expected but end of file found");
        char c = text_[pos_++];
        if (c == '}') break;
        if (c == '\n') {
          ++line_;
          continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        int h = HexValue(c);
        if (h < 0) SyntaxError(line_, "invalid character in binary data");
        if (high < 0) {
          high = h;
        } else {
          v.text += static_cast<char>(high * 16 + h);
          high = -1;
        }
      }
      if (high >= 0) SyntaxError(line_, "binary data has an odd number of hexadecimal digits");
      return v;
    }
    SyntaxError(line_, "invalid property value " + Describe(t));
  }

  Value ParseNumber() {
    Value v;
    v.line = line_;
    size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-' || text_[pos_] == '+') negative = text_[pos_++] == '-';
    if (pos_ < text_.size() && text_[pos_] == '$') {
      ++pos_;
      size_t digits = pos_;
      uint64_t value = 0;
      while (pos_ < text_.size() && HexValue(text_[pos_]) >= 0) {
        // Checked before the multiplication, which would push the top bits out of the 64. The
        // limit to the signed maximum further down makes the negation representable as well.
        if (value > (std::numeric_limits<uint64_t>::max() >> 4)) SyntaxError(line_, "number out of range");
        value = value * 16 + static_cast<uint64_t>(HexValue(text_[pos_++]));
      }
      if (pos_ == digits || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        SyntaxError(line_, "invalid number");
      v.kind = Value::Integer;
      v.integer = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
      return v;
    }
    bool isFloat = false;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    if (pos_ + 1 < text_.size() && text_[pos_] == '.' && IsDigit(text_[pos_ + 1])) {
      isFloat = true;
      ++pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    // An 'e' belongs to the number only when exponent digits follow. For "1e" the scan stops
    // before the 'e', and the check below refuses it as an invalid number, as it does "12abc".
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      size_t e = pos_ + 1;
      if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
      if (e < text_.size() && IsDigit(text_[e])) {
        isFloat = true;
        pos_ = e;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      }
    }
    if (pos_ < text_.size() && IsIdentChar(text_[pos_])) SyntaxError(line_, "invalid number");
    std::string_view number = text_.substr(start, pos_ - start);
    // std::from_chars reads a leading '-' but refuses a '+'.
    if (number.front() == '+') number.remove_prefix(1);
    const char* first = number.data();
    const char* last = number.data() + number.size();
    if (isFloat) {
      v.kind = Value::Float;
      auto r = std::from_chars(first, last, v.real);
      if (r.ec != std::errc() || r.ptr != last) SyntaxError(line_, "invalid number");
    } else {
      v.kind = Value::Integer;
      auto r = std::from_chars(first, last, v.integer);
      // 17830657899684750000 lies above the 64-bit maximum 9223372036854775807, so it is read
      // again as a double. ReadFloat can then use it, while ToInt32 refuses it and quotes the
      // saved digits.
      if (r.ec == std::errc::result_out_of_range) {
        v.kind = Value::Float;
        v.wideInteger = true;
        v.text = number;
        r = std::from_chars(first, last, v.real);
      }
      if (r.ec != std::errc() || r.ptr != last) SyntaxError(line_, "number out of range");
    }
    return v;
  }

  // 'text' pieces with '' for a quote, and #n for character n, written together.
  // Files of earlier versions hold Windows-1252: there #128..#255 are its bytes
  // and a quoted run that is no UTF-8 is read as Windows-1252 (#160..#255 are
  // the same characters either way). The value is host text; a character the
  // host's code page cannot hold fails the read.
  std::string ParseStringPart() {
    std::u32string s;
    while (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) {
      if (text_[pos_] == '#') {
        ++pos_;
        size_t digits = pos_;
        uint32_t value = 0;
        // Stops as soon as the value passes the highest Unicode number, so a long row of digits
        // cannot wrap around to a valid code. Surrogates are refused below because they are not
        // characters.
        while (pos_ < text_.size() && IsDigit(text_[pos_]) && value <= 0x10FFFF)
          value = value * 10 + static_cast<uint32_t>(text_[pos_++] - '0');
        if (pos_ == digits || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
          SyntaxError(line_, "invalid character code after '#'");
        s += value < 256 ? Windows1252Character(static_cast<unsigned char>(value)) : static_cast<char32_t>(value);
        continue;
      }
      ++pos_;
      std::string run;
      for (;;) {
        if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r')
          SyntaxError(line_, "unterminated string");
        char c = text_[pos_++];
        if (c == '\'') {
          // A doubled quote stands for one quote and keeps the run open: 'it''s' reads as it's.
          if (pos_ < text_.size() && text_[pos_] == '\'') {
            run += '\'';
            ++pos_;
            continue;
          }
          break;
        }
        run += c;
      }
      // Each quoted run is judged on its own, so one run that is not UTF-8 does not change how its
      // neighbours are decoded.
      s += AnsiToUnicode(run, IsUtf8(run) ? TCodePage::cpUtf8 : TCodePage::cpWindows1252);
    }
    // The conversion error knows no place in the file, so it is rethrown with the line.
    try {
      return UnicodeToAnsi(s);
    } catch (const EConvertError& e) {
      SyntaxError(line_, e.what());
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

// ---- reading --------------------------------------------------------------------

// An error already carrying its place in the file; turned into the host's
// exception once everything created has been freed.
struct LocatedError {
  std::string message;
  bool classNotFound = false;
};

// Gives at least one part, even for an empty text; SetProperty and Lookup rely on that when they
// take the last or the first part.
std::vector<std::string> SplitDots(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Builds the components and is also the TReader from which an object's DefineProperties reads. One
// instance serves one Run: created_ and fixups_ collect over the whole tree, while pending_,
// handled_, single_ and frames_ serve one defined property at a time.
class FormReader final : public TReader {
public:
  FormReader(TComponent* owner, bool strictReferences) : owner_(owner), strictReferences_(strictReferences) {}

  TComponent* Run(const Node& root) {
    try {
      Build(root, owner_);
      // References wait until the whole tree exists, because a property may name a component that
      // comes later in the file.
      ResolveFixups();
    } catch (const LocatedError& e) {
      Discard();
      if (e.classNotFound) throw EClassNotFound(e.message);
      throw EReadError(e.message);
    } catch (...) {
      Discard();
      throw;
    }
    // All components leave the reading state before the first Loaded is called, so a Loaded that
    // looks at another component of the form finds its stored properties and references already
    // set. The order is that of creation, parents before children.
    for (TComponent* c : created_) EndReading(c);
    try {
      for (TComponent* c : created_) CallLoaded(c);
    } catch (...) {
      Discard();
      throw;
    }
    return root_;
  }

  int32_t ReadInteger() override {
    const Value& v = Next();
    return ToInt32(v);
  }
  bool ReadBoolean() override {
    const Value& v = Next();
    bool b = false;
    if (v.kind != Value::Ident || !ToBoolean(v.text, b)) Fail(v.line, "True or False expected");
    return b;
  }
  double ReadFloat() override {
    const Value& v = Next();
    if (v.kind == Value::Integer) return static_cast<double>(v.integer);
    if (v.kind != Value::Float) Fail(v.line, "number expected");
    return v.real;
  }
  std::string ReadString() override {
    const Value& v = Next();
    if (v.kind != Value::String) Fail(v.line, "string expected");
    return v.text;
  }
  std::string ReadIdent() override {
    const Value& v = Next();
    if (v.kind != Value::Ident) Fail(v.line, "identifier expected");
    return v.text;
  }
  void ReadListBegin() override {
    const Value& v = Next();
    if (v.kind != Value::List) Fail(v.line, "list expected");
    frames_.push_back({&v.items, 0, v.line});
  }
  // Also true when no value is being read, so a loop that runs until the end of the list stops
  // instead of failing in Next.
  bool EndOfList() override { return frames_.empty() || frames_.back().index >= frames_.back().items->size(); }
  void ReadListEnd() override {
    // The bottom frame holds the property's value itself and is no list; only frames pushed by
    // ReadListBegin may be popped.
    if (frames_.size() < 2) Fail(line_, "no list to end");
    if (!EndOfList()) Fail((*frames_.back().items)[frames_.back().index].line, "end of list expected");
    frames_.pop_back();
  }
  TComponent* CurrentComponent() const override { return current_; }

  // The object calls this for the properties it defines. Only the first one whose name matches the
  // waiting property is read; the other calls return without effect.
  void DefineProperty(const std::string& Name, TReaderProc ReadData, TWriterProc, bool) override {
    if (handled_ || !pending_ || !SameText(Name, pendingName_) || !ReadData) return;
    handled_ = true;
    // Wraps the value as the only item of a list, so Next can serve a plain value and a list
    // alike. Afterwards the index must be 1 and this frame the only one left; an unread value or a
    // list that was not ended fails.
    single_ = {*pending_};
    frames_.assign(1, Frame{&single_, 0, pending_->line});
    ReadData(*this);
    if (frames_.size() != 1 || frames_[0].index != 1) Fail(pending_->line, "invalid property value");
  }

  void DefineBinaryProperty(const std::string& Name, TStreamProc ReadData, TStreamProc, bool) override {
    if (handled_ || !pending_ || !SameText(Name, pendingName_) || !ReadData) return;
    handled_ = true;
    if (pending_->kind != Value::Binary) Fail(pending_->line, "binary data expected");
    TMemoryStream data;
    data.WriteBuffer(pending_->text.data(), static_cast<int64_t>(pending_->text.size()));
    // Writing left the position at the end; ReadData has to start at the first byte.
    data.SetPosition(0);
    ReadData(data);
  }

private:
  struct Frame {
    const std::vector<Value>* items;
    size_t index;
    int line;
  };
  // A component reference that waits for the complete tree. The context and line are saved with it
  // because context_ and line_ have moved on by the time an error can show up.
  struct Fixup {
    TPersistent* target;
    const TPropInfo* info;
    std::string path;
    std::string context;
    int line;
  };

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw LocatedError{Format("Error reading %s: %s (line %d)", {context_, what, line})};
  }

  const Value& Next() {
    if (frames_.empty() || frames_.back().index >= frames_.back().items->size())
      Fail(frames_.empty() ? line_ : frames_.back().line, "more values expected");
    Frame& f = frames_.back();
    return (*f.items)[f.index++];
  }

  int32_t ToInt32(const Value& v) const {
    // Comes before the test of the kind: a wide integer is a Float, and would otherwise be
    // reported as no integer instead of as out of range.
    if (v.wideInteger) Fail(v.line, v.text + " is out of range");
    if (v.kind != Value::Integer) Fail(v.line, "integer expected");
    if (v.integer < std::numeric_limits<int32_t>::min() || v.integer > std::numeric_limits<int32_t>::max())
      Fail(v.line, Format("%d is out of range", {v.integer}));
    return static_cast<int32_t>(v.integer);
  }

  static bool ToBoolean(const std::string& ident, bool& out) {
    if (SameText(ident, "True")) {
      out = true;
      return true;
    }
    if (SameText(ident, "False")) {
      out = false;
      return true;
    }
    return false;
  }

  // Deletes only the root; the other components were created with an owner inside its tree and are
  // left to that ownership. root_ and created_ are emptied first, so they hold no pointers to
  // components being destroyed. If no root was created yet, deleting null does nothing.
  void Discard() {
    TComponent* root = root_;
    root_ = nullptr;
    created_.clear();
    delete root;
  }

  // Creates one component and then its subtree, each child owned by its parent. context_ and line_
  // are kept up to date on the way, so that an error names the property being set.
  void Build(const Node& node, TComponent* owner) {
    line_ = node.line;
    context_ = node.name.empty() ? node.className : node.name;
    const TComponentClass* cls = GetClass(node.className);
    if (!cls)
      throw LocatedError{Format("Class %s not found (line %d)", {node.className, node.line}), true};
    TComponent* c = nullptr;
    try {
      c = cls->Create(owner);
    } catch (const Exception& e) {
      Fail(node.line, e.Message());
    }
    if (!c) Fail(node.line, "the class factory created nothing");
    // The first component created is the root. It is recorded before anything else can fail, so
    // that Discard can free it even when its name is refused.
    if (!root_) root_ = c;
    created_.push_back(c);
    BeginReading(c);
    TComponent* outer = current_;
    current_ = c;
    try {
      c->SetName(node.name);
    } catch (const Exception& e) {
      Fail(node.line, e.Message());
    }
    for (const Prop& p : node.props) {
      context_ = (node.name.empty() ? node.className : node.name) + "." + p.name;
      line_ = p.line;
      try {
        SetProperty(*c, p);
      } catch (const LocatedError&) {
        throw;
      } catch (const Exception& e) {
        Fail(p.line, e.Message());
      }
    }
    for (const Node& child : node.children) Build(child, c);
    current_ = outer;
  }

  void SetProperty(TPersistent& instance, const Prop& p) {
    std::vector<std::string> path = SplitDots(p.name);
    TPersistent* target = &instance;
    // The parts before the last must be published sub-objects. For "SQL.Strings" the loop steps
    // into the object SQL and leaves Strings for the lookup below.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      const TPropInfo* info = GetPropInfo(*target, path[i]);
      if (!info || info->Kind != pkPersistent) Fail(p.line, Format("Property %s does not exist", {path[i]}));
      target = info->GetObject(*target);
      if (!target) Fail(p.line, Format("Property %s holds no object", {path[i]}));
    }
    const std::string& name = path.back();
    const Value& v = p.value;
    const TPropInfo* info = GetPropInfo(*target, name);
    // The name is not published, so the object may claim it in DefineProperties. That calls back
    // into this reader, which compares the names offered with pendingName_ and sets handled_ on a
    // match.
    if (!info) {
      pending_ = &v;
      pendingName_ = name;
      handled_ = false;
      struct Reset {
        FormReader* r;
        // Runs when an exception leaves too, so the pointers into the parsed value last no longer
        // than this one property.
        ~Reset() {
          r->pending_ = nullptr;
          r->frames_.clear();
        }
      } reset{this};
      target->DefineProperties(*this);
      if (!handled_) Fail(p.line, Format("Property %s does not exist", {name}));
      return;
    }
    if (info->Kind == pkPersistent) Fail(p.line, Format("Property %s takes no value of its own", {name}));
    if (info->Kind == pkEvent) Fail(p.line, Format("Property %s is an event; events are not stored", {name}));
    if (info->ReadOnly()) Fail(p.line, Format("Property %s is read-only", {name}));
    switch (info->Kind) {
      case pkInteger:
        info->SetValue(*target, Variant(ToInt32(v)));
        break;
      case pkBoolean: {
        bool b = false;
        if (v.kind != Value::Ident || !ToBoolean(v.text, b)) Fail(v.line, "True or False expected");
        info->SetValue(*target, Variant(b));
        break;
      }
      case pkString:
        if (v.kind != Value::String) Fail(v.line, "string expected");
        info->SetValue(*target, Variant(v.text));
        break;
      case pkFloat:
        if (v.kind == Value::Integer)
          info->SetValue(*target, Variant(static_cast<double>(v.integer)));
        else if (v.kind == Value::Float)
          info->SetValue(*target, Variant(v.real));
        else
          Fail(v.line, "number expected");
        break;
      case pkEnumeration: {
        int32_t ordinal = v.kind == Value::Ident ? info->EnumValue(v.text) : -1;
        if (ordinal < 0) Fail(v.line, "invalid property value");
        info->SetValue(*target, Variant(ordinal));
        break;
      }
      case pkSet: {
        if (v.kind != Value::Set) Fail(v.line, "set expected");
        uint32_t bits = 0;
        for (const Value& item : v.items) {
          int32_t ordinal = info->EnumValue(item.text);
          if (ordinal < 0 || ordinal >= 32) Fail(item.line, Format("invalid set element %s", {item.text}));
          // Elements with the ordinals 0 and 3 give 1 | 8 = 9. Ordinal 31 makes the signed value
          // negative; the writer casts it back to unsigned before testing bits.
          bits |= uint32_t{1} << ordinal;
        }
        info->SetValue(*target, Variant(static_cast<int32_t>(bits)));
        break;
      }
      case pkComponent:
        if (v.kind != Value::Ident) Fail(v.line, "component name expected");
        if (SameText(v.text, "nil"))
          info->SetComponent(*target, nullptr);
        else
          fixups_.push_back({target, info, v.text, context_, v.line});
        break;
      default: break;
    }
  }

  static TComponent* Walk(TComponent* start, const std::vector<std::string>& parts, size_t from) {
    TComponent* c = start;
    for (size_t i = from; c && i < parts.size(); ++i) c = c->FindComponent(parts[i]);
    return c;
  }

  // Searches the form first, then owner_ and its owners outwards, so a name inside the form wins
  // over the same name outside. Under each base the path is tried as it stands, then with its
  // first part taken as the base's own name: "Main.Query1" finds Query1 below Main, and "Main"
  // alone gives Main itself.
  TComponent* Lookup(const std::string& path) const {
    std::vector<std::string> parts = SplitDots(path);
    auto within = [&](TComponent* base) -> TComponent* {
      if (TComponent* c = Walk(base, parts, 0)) return c;
      if (SameText(parts[0], base->Name())) return Walk(base, parts, 1);
      return nullptr;
    };
    if (TComponent* c = within(root_)) return c;
    for (TComponent* o = owner_; o; o = o->Owner())
      if (TComponent* c = within(o)) return c;
    return nullptr;
  }

  void ResolveFixups() {
    for (const Fixup& f : fixups_) {
      context_ = f.context;
      TComponent* c = Lookup(f.path);
      if (!c && strictReferences_) Fail(f.line, Format("no component named %s", {f.path}));
      // Without strict references an unknown name is passed over, and the property keeps the value
      // it had.
      if (!c) continue;
      if (!f.info->AcceptsComponent(c))
        Fail(f.line, Format("%s is not of class %s", {f.path, f.info->TypeName}));
      try {
        f.info->SetComponent(*f.target, c);
      } catch (const Exception& e) {
        Fail(f.line, e.Message());
      }
    }
  }

  TComponent* owner_;
  bool strictReferences_;
  TComponent* current_ = nullptr;
  std::vector<TComponent*> created_;
  std::vector<Fixup> fixups_;
  std::string context_;
  int line_ = 1;
  const Value* pending_ = nullptr;
  std::string pendingName_;
  bool handled_ = false;
  std::vector<Value> single_;
  std::vector<Frame> frames_;
};

// ---- writing --------------------------------------------------------------------

// Printable ASCII goes in quotes, other characters as #n with their Unicode
// number (#233 for é, #20013 for 中), except the C1 controls U+0080..U+009F:
// #128..#159 stand for Windows-1252's characters in files of earlier versions,
// so those are written in quotes as UTF-8. The file stays ASCII otherwise.
std::string QuoteString(std::string_view s) {
  // The parser needs a string token after '=', so the empty string is written as a bare pair of
  // quotes.
  if (s.empty()) return "''";
  std::string out;
  // Tells whether a quoted run still needs its closing quote. The text a, line feed, b becomes
  // 'a'#10'b': the code closes the first run and b opens a new one. No blanks come between them,
  // so the parser reads one string.
  bool open = false;
  const auto quoted = [&](std::string_view text) {
    if (!open) {
      out += '\'';
      open = true;
    }
    out += text;
  };
  for (char32_t ch : AnsiToUnicode(s)) {
    if (ch >= 32 && ch < 127) {
      const char c = static_cast<char>(ch);
      quoted(ch == U'\'' ? std::string_view("''") : std::string_view(&c, 1));
    } else if (ch >= 0x80 && ch < 0xA0) {
      // Two-byte UTF-8 covers this range: U+0085 becomes the bytes C2 85.
      const char utf8[2] = {static_cast<char>(0xC0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3F))};
      quoted(std::string_view(utf8, 2));
    } else {
      if (open) {
        out += '\'';
        open = false;
      }
      out += '#';
      out += std::to_string(static_cast<uint32_t>(ch));
    }
  }
  if (open) out += '\'';
  return out;
}

// Published properties become lines of out_ directly. For defined ones the Write methods first
// collect Values in lists_, whose last entry is the innermost open list, and DefineProperty then
// renders them as one line. Outside such a callback lists_ is empty and writing a value throws.
class FormWriter final : public TWriter {
public:
  explicit FormWriter(TComponent* root) { root_ = root; }

  std::string Run() {
    WriteObject(root_, 0);
    return std::move(out_);
  }

  void WriteInteger(int32_t value) override {
    Value v;
    v.kind = Value::Integer;
    v.integer = value;
    Push(std::move(v));
  }
  void WriteBoolean(bool value) override { WriteIdent(value ? "True" : "False"); }
  void WriteFloat(double value) override {
    Value v;
    v.kind = Value::Float;
    v.real = value;
    Push(std::move(v));
  }
  void WriteString(std::string_view value) override {
    Value v;
    v.kind = Value::String;
    v.text = std::string(value);
    Push(std::move(v));
  }
  void WriteIdent(std::string_view ident) override {
    Value v;
    v.kind = Value::Ident;
    v.text = std::string(ident);
    Push(std::move(v));
  }
  void WriteListBegin() override {
    Value v;
    v.kind = Value::List;
    Push(std::move(v));
    // The pointer stays valid while the list is open, because new values go to the innermost list
    // and the vector holding this one does not grow until WriteListEnd.
    Value& list = Current().back();
    lists_.push_back(&list.items);
  }
  void WriteListEnd() override {
    if (lists_.size() < 2) throw EWriteError(Format("Error writing %s: no list to end", {context_}));
    lists_.pop_back();
  }

  void DefineProperty(const std::string& Name, TReaderProc, TWriterProc WriteData, bool HasData) override {
    if (!HasData || !WriteData) return;
    std::vector<Value> values;
    lists_.assign(1, &values);
    WriteData(*this);
    // Only the outermost list may be left; more means a WriteListBegin without its end. lists_ is
    // emptied right after, since it points at the local values.
    bool balanced = lists_.size() == 1;
    lists_.clear();
    if (!balanced) throw EWriteError(Format("Error writing %s%s: list not ended", {prefix_, Name}));
    // A callback that wrote nothing produces no line. Since a line holds a single value, several
    // must be wrapped in WriteListBegin and WriteListEnd.
    if (values.empty()) return;
    if (values.size() != 1)
      throw EWriteError(Format("Error writing %s%s: one value expected", {prefix_, Name}));
    Line(prefix_ + Name + " = " + Render(values[0], indent_ + 1));
  }

  void DefineBinaryProperty(const std::string& Name, TStreamProc, TStreamProc WriteData, bool HasData) override {
    if (!HasData || !WriteData) return;
    TMemoryStream data;
    WriteData(data);
    Value v;
    v.kind = Value::Binary;
    if (data.Size() > 0) v.text.assign(reinterpret_cast<const char*>(data.Memory()), static_cast<size_t>(data.Size()));
    Line(prefix_ + Name + " = " + Render(v, indent_ + 1));
  }

private:
  std::vector<Value>& Current() {
    if (lists_.empty()) throw EWriteError(Format("Error writing %s: a value outside a defined property", {context_}));
    return *lists_.back();
  }
  void Push(Value v) { Current().push_back(std::move(v)); }

  void Line(const std::string& text) {
    out_.append(static_cast<size_t>(indent_) * 2, ' ');
    out_ += text;
    out_ += '\n';
  }

  std::string Render(const Value& v, int indent) {
    std::string pad(static_cast<size_t>(indent) * 2, ' ');
    switch (v.kind) {
      case Value::Integer: return std::to_string(v.integer);
      case Value::Float: return FloatText(v.real);
      case Value::String: return QuoteString(v.text);
      case Value::Ident: return v.text;
      case Value::Set: {
        std::string s = "[";
        for (size_t i = 0; i < v.items.size(); ++i) s += (i ? ", " : "") + v.items[i].text;
        return s + "]";
      }
      case Value::List: {
        std::string s = "(";
        // Each item takes a line of its own, and a nested list indents its items one level
        // further. The line breaks also serve as the separators the parser expects between items.
        for (const Value& item : v.items) s += "\n" + pad + Render(item, indent + 1);
        return s + ")";
      }
      case Value::Binary: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string s = "{";
        for (size_t i = 0; i < v.text.size(); ++i) {
          // Starts a new line after every 32 bytes, that is 64 digits. Empty data gives "{}",
          // which the parser reads as no bytes.
          if (i % 32 == 0) s += "\n" + pad;
          auto b = static_cast<unsigned char>(v.text[i]);
          s += kHex[b >> 4];
          s += kHex[b & 15];
        }
        return s + "}";
      }
    }
    return {};
  }

  std::string FloatText(double d) {
    if (!std::isfinite(d)) throw EWriteError(Format("Error writing %s: the value is not a finite number", {context_}));
    char buffer[64];
    // Without a format std::to_chars gives the shortest text that reads back as the same double,
    // whatever the locale; 64 characters are ample for it.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string text(buffer, r.ptr);
    // The shortest text of a large float may be all digits ("17830657899684750000"),
    // and that of -0 is "-0": a point keeps either a float when it is read back.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
  }

  // The name path a reader resolves: below the root when the component is in
  // its tree, else from the component's topmost owner. "" when unnamed.
  std::string ReferencePath(TComponent* c) {
    if (c == root_) return root_->Name();
    std::vector<const std::string*> names;
    TComponent* o = c;
    for (; o && o != root_; o = o->Owner()) names.push_back(&o->Name());
    std::string path;
    // The names were collected from the inside out, so they are joined in reverse: Query1 owned by
    // an outside Module1 gives "Module1.Query1", a form that Lookup tries on the owners. One
    // unnamed component on the way empties the result, and the caller then writes no line.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if ((*it)->empty()) return {};
      if (!path.empty()) path += '.';
      path += **it;
    }
    return path;
  }

  void WriteObject(TComponent* c, int depth) {
    if (depth > kMaxDepth) throw EWriteError("Components nested too deeply to write");
    // Keeps csWriting set while the component, its properties and its children are written; the
    // destructor clears it also when an exception ends the writing.
    struct Writing {
      TComponent* c;
      explicit Writing(TComponent* comp) : c(comp) { SetWriting(c, true); }
      ~Writing() { SetWriting(c, false); }
    } writing(c);
    indent_ = depth;
    Line("object " + (c->Name().empty() ? std::string() : c->Name() + ": ") + c->ClassName());
    indent_ = depth + 1;
    objectName_ = c->Name().empty() ? c->ClassName() : c->Name();
    WriteProperties(*c, "", 0);
    // The children are gathered first, so GetChildren has finished before the recursion begins.
    std::vector<TComponent*> children;
    c->GetChildren([&](TComponent* child) { children.push_back(child); }, root_);
    for (TComponent* child : children) WriteObject(child, depth + 1);
    // Writing children moves indent_, so it is set back for the closing line.
    indent_ = depth;
    Line("end");
  }

  // Writes the published properties of obj and then the defined ones. Sub-objects recurse with
  // their name as a prefix, so their values become lines of the same component, such as "Font.Size
  // = 8".
  void WriteProperties(TPersistent& obj, const std::string& prefix, int depth) {
    if (depth > kMaxDepth) throw EWriteError("Sub-objects nested too deeply to write");
    for (const TPropInfo* info : GetPropInfos(obj)) {
      if (info->Stored && !info->Stored(obj)) continue;
      const std::string name = prefix + info->Name;
      context_ = objectName_ + "." + name;
      switch (info->Kind) {
        case pkEvent: continue;
        case pkPersistent:
          // An object that returns itself here is skipped, as it would recurse until the depth
          // limit; longer cycles do end at that limit.
          if (TPersistent* sub = info->GetObject(obj); sub && sub != &obj) WriteProperties(*sub, name + ".", depth + 1);
          continue;
        case pkComponent: {
          TComponent* target = info->GetComponent(obj);
          if (!target) continue;
          std::string path = ReferencePath(target);
          if (!path.empty()) Line(name + " = " + path);
          continue;
        }
        default: break;
      }
      // Properties at their default are left out; on reading they keep what the new component
      // starts with.
      if (info->IsDefault(obj)) continue;
      Variant value = info->GetValue(obj);
      Value v;
      switch (info->Kind) {
        case pkInteger:
          v.kind = Value::Integer;
          v.integer = value.AsInteger();
          break;
        case pkBoolean:
          v.kind = Value::Ident;
          v.text = value.AsBoolean() ? "True" : "False";
          break;
        case pkString:
          v.kind = Value::String;
          v.text = value.AsString();
          break;
        case pkFloat:
          v.kind = Value::Float;
          v.real = value.AsDouble();
          break;
        case pkEnumeration:
          v.kind = Value::Ident;
          v.text = info->EnumName(value.AsInteger());
          // An ordinal without a name could not be read back, so the write fails here instead of
          // producing a line without a value.
          if (v.text.empty())
            throw EWriteError(Format("Error writing %s: %d is not a value of %s",
                                     {context_, value.AsInteger(), info->TypeName}));
          break;
        case pkSet: {
          v.kind = Value::Set;
          auto bits = static_cast<uint32_t>(value.AsInteger());
          for (int i = 0; i < 32; ++i) {
            if (!(bits & (uint32_t{1} << i))) continue;
            Value item;
            item.kind = Value::Ident;
            item.text = info->EnumName(i);
            if (item.text.empty())
              throw EWriteError(Format("Error writing %s: element %d is not in %s", {context_, i, info->TypeName}));
            v.items.push_back(std::move(item));
          }
          break;
        }
        default: break;
      }
      Line(name + " = " + Render(v, indent_ + 1));
    }
    // Set only after the loop, because the nested calls clear prefix_ when they end.
    // DefineProperty puts it in front of the name, which turns Strings of SQL into "SQL.Strings".
    prefix_ = prefix;
    obj.DefineProperties(*this);
    prefix_.clear();
  }

  std::string out_;
  int indent_ = 0;
  std::string prefix_;
  std::string objectName_;
  std::string context_;
  std::vector<std::vector<Value>*> lists_;
};

}  // namespace

void WriteComponent(TStream& Stream, TComponent* Instance) {
  // The text is complete before the first byte goes out, so a component that cannot be written
  // leaves Stream untouched.
  std::string text = ComponentToText(Instance);
  Stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

std::string ComponentToText(TComponent* Instance) {
  if (!Instance) throw EWriteError("No component to write");
  FormWriter writer(Instance);
  return writer.Run();
}

TComponent* ReadComponent(TStream& Stream, TComponent* Owner) {
  // Takes everything from the current position to the end, so the form must be the last thing in
  // the stream. With nothing left the text is empty and the parser reports the missing 'object'.
  int64_t size = Stream.Size() - Stream.Position();
  std::string text(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  if (size > 0) Stream.ReadBuffer(text.data(), size);
  return TextToComponent(text, Owner);
}

TComponent* TextToComponent(std::string_view Text, TComponent* Owner, TUnresolvedReferences References) {
  // The whole text is parsed before any component is created, so a syntax error leaves nothing to
  // undo. root must outlive Run, because the reader keeps pointers into it while it works.
  Node root = Parser(Text).ParseRoot();
  FormReader reader(Owner, References == urRefuse);
  return reader.Run(root);
}

}  // namespace host
