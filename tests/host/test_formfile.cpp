/*
 * Round-trips component trees through the textual form format and a stream, and pins the exact
 * messages that malformed text raises. A gadget class with properties of many kinds is published
 * and registered by name during static initialisation, so that the reader can create it from text.
 * The tests then write a tree with ComponentToText, read it back with TextToComponent, and compare
 * values, references, the order of the Loaded calls and the text itself. Gadgets and fixture share
 * two globals, a count of live gadgets and a log of loaded names, so a test must have freed its
 * gadgets by the time TearDown runs.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Classes.h"
#include "host/Exceptions.h"
#include "host/FormFiles.h"
#include "host/Properties.h"
#include "host/Streams.h"
#include "tests/host/code_page_scope.h"

using namespace host;

namespace {

// The order must match the name list given to the publisher, because a name is looked up by
// position: gkOdd is 2 in both.
enum TGadgetKind : uint8_t { gkPlain, gkFancy, gkOdd };
// The names published for the set follow this order too, since an element is written by its name
// and read back by it.
enum TGadgetOption : uint8_t { goFast, goSafe, goLoud };
using TGadgetOptions = TSet<TGadgetOption>;

// Raised in the constructor and lowered in the destructor, so a tree left half built by a failed
// read shows up as a count above zero.
int gLive = 0;                          // gadgets alive
// Points at the running fixture's vector from SetUp to TearDown and is null otherwise, so Loaded
// tests it before use.
std::vector<std::string>* gLoaded = nullptr;  // names in the order Loaded ran

// Besides holding properties, it records the component state seen by a setter and by Loaded, which
// lets a test check in which phase of reading each of them ran.
class TGadget : public TComponent {
public:
  explicit TGadget(TComponent* owner) : TComponent(owner) {
    ++gLive;
    lines_.reset(new TStringList);
  }
  ~TGadget() override { --gLive; }

  int Count() const { return count_; }
  // Only this setter records the state, so a test of stateAtSet_ needs a Count in the text; a
  // gadget whose Count stays unset keeps a default-constructed state.
  void SetCount(int v) {
    count_ = v;
    stateAtSet_ = ComponentState();
  }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& v) { caption_ = v; }
  double Ratio() const { return ratio_; }
  void SetRatio(double v) { ratio_ = v; }
  TGadgetKind Kind() const { return kind_; }
  void SetKind(TGadgetKind v) { kind_ = v; }
  TGadgetOptions Options() const { return options_; }
  void SetOptions(TGadgetOptions v) { options_ = v; }
  TGadget* Buddy() const { return buddy_; }
  // FreeNotification asks the buddy to report its destruction to this gadget, and Notification
  // then clears the pointer. Without it a buddy that dies first would leave buddy_ dangling. A
  // former buddy is not withdrawn, which does no harm because Notification compares with the
  // current one.
  void SetBuddy(TGadget* v) {
    if (v) v->FreeNotification(this);
    buddy_ = v;
  }
  TStringList* Lines() const { return lines_.get(); }

  std::string blob;  // stored through DefineBinaryProperty
  // Makes Loaded throw after it has logged the name. It is not published, so it has to be set from
  // code, as TFailingGadget does in its constructor.
  bool failLoaded = false;
  TComponentState stateAtSet_;
  TComponentState stateAtLoaded_;
  int loadedCalls = 0;
  TNotifyEvent OnPoke;

  // The last argument says whether there is anything to write, so an empty blob leaves no entry in
  // the text. When reading, the string is resized before ReadBuffer, which fills storage that must
  // already exist.
  void DefineProperties(TFiler& filer) override {
    TComponent::DefineProperties(filer);
    filer.DefineBinaryProperty(
        "Blob",
        [this](TStream& s) {
          blob.resize(static_cast<size_t>(s.Size()));
          s.ReadBuffer(blob.data(), s.Size());
        },
        [this](TStream& s) { s.WriteBuffer(blob.data(), static_cast<int64_t>(blob.size())); }, !blob.empty());
  }

protected:
  // The state is taken after the inherited call. The name is logged before the possible throw, so
  // a gadget that fails still appears in the log.
  void Loaded() override {
    TComponent::Loaded();
    stateAtLoaded_ = ComponentState();
    ++loadedCalls;
    if (gLoaded) gLoaded->push_back(Name());
    if (failLoaded) throw EDatabaseError("connect failed");
  }
  // The pointer is only compared and not followed, since the component being removed is on its way
  // out.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opRemove && c == buddy_) buddy_ = nullptr;
  }

private:
  // The starting values here match the defaults published for this class. A value equal to its
  // default is left out of the text, and the reader then leaves whatever the constructor set, so
  // changing one side alone would break the round trip.
  int count_ = 0;
  bool enabled_ = true;
  std::string caption_;
  double ratio_ = 0;
  TGadgetKind kind_ = gkPlain;
  TGadgetOptions options_ = {goSafe};
  TGadget* buddy_ = nullptr;
  std::unique_ptr<TStringList> lines_;
};

// Adds a property with a failing setter and redeclares Count with another default.
class TSpecialGadget : public TGadget {
public:
  using TGadget::TGadget;
  // Stores nothing and exists to fail: the reader turns its EConvertError into an EReadError that
  // adds the property path and the line.
  void SetFragile(int v) {
    if (v < 0) throw EConvertError("negative");
  }
};

// Runs as the initialiser of a namespace constant, hence before the first test. The returned value
// has no use beyond giving the initialiser something to yield.
const bool gPublished = [] {
  TPublisher<TGadget, TComponent>()
      .Integer("Count", &TGadget::Count, &TGadget::SetCount, 0)
      .Boolean("Enabled", &TGadget::Enabled, &TGadget::SetEnabled, true)
      .String("Caption", &TGadget::Caption, &TGadget::SetCaption)
      .Float("Ratio", &TGadget::Ratio, &TGadget::SetRatio)
      .Enum<TGadgetKind>("Kind", &TGadget::Kind, &TGadget::SetKind, {"gkPlain", "gkFancy", "gkOdd"}, gkPlain)
      .Set<TGadgetOption>("Options", &TGadget::Options, &TGadget::SetOptions, {"goFast", "goSafe", "goLoud"},
                          TGadgetOptions{goSafe})
      .Component<TGadget>("Buddy", &TGadget::Buddy, &TGadget::SetBuddy)
      .Persistent("Lines", &TGadget::Lines)
      .Event("OnPoke", &TGadget::OnPoke);
  // The redeclared Count takes a new default but keeps its inherited place in the property list,
  // while Fragile goes to the end. Fragile's getter returns a constant 0, its default, so a
  // non-zero value can only come from text written by hand.
  TPublisher<TSpecialGadget, TGadget>()
      .Integer("Count", &TGadget::Count, &TGadget::SetCount, 5)
      .Integer("Fragile", [](TSpecialGadget&) { return 0; }, &TSpecialGadget::SetFragile, 0);
  // Registration is what lets a class name in the text become an object; an unregistered name such
  // as TWidget raises EClassNotFound.
  RegisterClass<TGadget>();
  RegisterClass<TSpecialGadget>();
  return true;
}();

class FormFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    gLoaded = &loaded;
    ASSERT_EQ(gLive, 0);
  }
  // Locals of the test body are already destroyed here, so a count above zero is a gadget nobody
  // freed. The log pointer is cleared because the vector dies with the fixture.
  void TearDown() override {
    gLoaded = nullptr;
    EXPECT_EQ(gLive, 0) << "a gadget outlived the test";
  }
  std::vector<std::string> loaded;
};

// Returns null both when the name is absent and when the component is no TGadget, so callers check
// the result before using it.
TGadget* Child(TComponent* c, const char* name) { return dynamic_cast<TGadget*>(c->FindComponent(name)); }

}  // namespace

// Inherited properties come before those of the derived class. Property and enumeration names are
// found whatever their case, while an unknown property raises instead of giving an empty value.
TEST_F(FormFileTest, PropertyListIsInheritedAndOrdered) {
  TSpecialGadget g(nullptr);
  std::vector<std::string> names;
  for (const TPropInfo* p : GetPropInfos(g)) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Tag", "Count", "Enabled", "Caption", "Ratio", "Kind",
                                             "Options", "Buddy", "Lines", "OnPoke", "Fragile"}));
  const TPropInfo* count = GetPropInfo(g, "count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->Default->AsInteger(), 5);  // the redeclared default
  EXPECT_EQ(GetPropInfo(g, "Kind")->EnumValue("GKODD"), 2);
  SetPropValue(g, "Caption", Variant("hi"));
  EXPECT_EQ(GetPropValue(g, "caption").AsString(), "hi");
  EXPECT_THROW(GetPropValue(g, "Nope"), EPropertyError);
}

TEST_F(FormFileTest, RoundTripWritesOnlyNonDefaultsAndCallsLoaded) {
  auto root = std::make_unique<TGadget>(nullptr);
  root->SetName("Form1");
  auto* a = new TGadget(root.get());
  a->SetName("Alpha");
  a->SetCount(-42);
  a->SetEnabled(false);
  a->SetCaption("It's\r\n\x01\xC3\xA9");  // é in UTF-8, the tests' code page
  a->SetRatio(0.1);
  a->SetKind(gkOdd);
  a->SetOptions({goFast, goLoud});
  a->Lines()->Add("select *");
  a->Lines()->Add("from t");
  // The length 3 is passed because the literal starts with a zero byte, where construction from a
  // plain C string would stop. With the 70 letters the blob has 73 bytes.
  a->blob = std::string("\x00\x01\xFF", 3) + std::string(70, 'x');
  auto* b = new TGadget(root.get());
  b->SetName("Beta");
  b->SetBuddy(a);
  auto* inner = new TGadget(b);
  inner->SetName("Inner");
  inner->SetBuddy(root.get());
  // Alpha stands before Beta in the text, so on reading this names a component that does not exist
  // yet. It passes only if references are resolved after the objects have been created.
  a->SetBuddy(inner);
  // Assigned so that the later check for the absence of OnPoke means something: the event is set
  // and still not written.
  a->OnPoke = [](TObject*) {};

  const std::string text = ComponentToText(root.get());
  EXPECT_NE(text.find("  object Alpha: TGadget\n    Count = -42\n    Enabled = False\n"), std::string::npos) << text;
  // The quote is doubled, and the characters outside printable ASCII leave the quotes as numbers.
  // The last is 233, the code point of the accented letter, not its two bytes C3 and A9.
  EXPECT_NE(text.find("Caption = 'It''s'#13#10#1#233"), std::string::npos) << text;
  EXPECT_NE(text.find("Options = [goFast, goLoud]"), std::string::npos);
  EXPECT_NE(text.find("Lines.Strings = (\n      'select *'\n      'from t')"), std::string::npos) << text;
  EXPECT_NE(text.find("Buddy = Beta.Inner"), std::string::npos);
  EXPECT_NE(text.find("Buddy = Form1"), std::string::npos);
  EXPECT_NE(text.find("Blob = {\n      0001FF"), std::string::npos) << text;
  // Defaults, the name property and events are not written.
  for (const char* absent : {"Tag", "Kind = gkPlain", "Options = [goSafe]", "Ratio = 0\n", "Name =", "OnPoke"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  EXPECT_EQ(text.find("Count"), text.rfind("Count"));  // only Alpha's

  TComponent owner(nullptr);
  TComponent* read = TextToComponent(text, &owner);
  ASSERT_NE(dynamic_cast<TGadget*>(read), nullptr);
  EXPECT_EQ(read->Owner(), &owner);
  EXPECT_EQ(read->Name(), "Form1");
  TGadget* ra = Child(read, "Alpha");
  TGadget* rb = Child(read, "Beta");
  ASSERT_TRUE(ra && rb);
  TGadget* rinner = Child(rb, "Inner");
  ASSERT_NE(rinner, nullptr);
  EXPECT_EQ(ra->Count(), -42);
  EXPECT_FALSE(ra->Enabled());
  EXPECT_EQ(ra->Caption(), a->Caption());
  EXPECT_EQ(ra->Ratio(), 0.1);
  EXPECT_EQ(ra->Kind(), gkOdd);
  EXPECT_EQ(ra->Options(), (TGadgetOptions{goFast, goLoud}));
  EXPECT_TRUE(ra->Lines()->Equals(*a->Lines()));
  EXPECT_EQ(ra->blob, a->blob);
  EXPECT_EQ(ra->Buddy(), rinner);
  EXPECT_EQ(rb->Buddy(), ra);
  EXPECT_EQ(rinner->Buddy(), read);
  EXPECT_TRUE(rb->Enabled());
  EXPECT_EQ(rb->Options(), TGadgetOptions{goSafe});

  // Properties were set while reading and loading; Loaded came once for each,
  // in creation order, after reading had finished.
  EXPECT_TRUE(ra->stateAtSet_.Contains(csReading));
  EXPECT_TRUE(ra->stateAtSet_.Contains(csLoading));
  EXPECT_EQ(loaded, (std::vector<std::string>{"Form1", "Alpha", "Beta", "Inner"}));
  EXPECT_EQ(ra->loadedCalls, 1);
  EXPECT_FALSE(ra->stateAtLoaded_.Contains(csReading));
  EXPECT_FALSE(ra->ComponentState().Contains(csLoading));

  EXPECT_EQ(ComponentToText(read), text);  // the same file again
  // Destroying an owned component takes it off its owner's list, so the owner's destructor does
  // not free it again.
  delete read;
}

// The constructor leaves Count at 0, but the default that decides is the one of the most derived
// class, 5. So 0 is written and 5 is left out.
TEST_F(FormFileTest, StreamsAndTheRedeclaredDefault) {
  TSpecialGadget special(nullptr);
  special.SetName("S");
  std::string text = ComponentToText(&special);
  EXPECT_NE(text.find("Count = 0"), std::string::npos);  // 0 is no longer the default
  special.SetCount(5);
  text = ComponentToText(&special);
  EXPECT_EQ(text.find("Count"), std::string::npos);

  TMemoryStream stream;
  // The four bytes in front show that reading starts at the stream's current position and not at
  // its beginning.
  stream.WriteBuffer("junk", 4);
  WriteComponent(stream, &special);
  stream.SetPosition(4);
  std::unique_ptr<TComponent> copy(ReadComponent(stream, nullptr));
  EXPECT_EQ(copy->ClassName(), "TSpecialGadget");
  EXPECT_EQ(copy->Owner(), nullptr);
}

TEST_F(FormFileTest, ReaderAcceptsHostVariants) {
  // Forms a hand-written file may use: strings joined by + across lines, #9 for a tab, $10 as
  // hexadecimal 16, a whole number for a float, lower-case true, nil, and an object without a
  // name.
  const char* text =
      "object G: TGadget\r\n"
      "  Caption = 'one' +\r\n"
      "    ' two'#9'three'\r\n"
      "  Count = $10\r\n"
      "  Ratio = 2\r\n"
      "  Options = []\r\n"
      "  Enabled = true\r\n"
      "  Buddy = nil\r\n"
      "  object TGadget\r\n"
      "  end\r\n"
      "end\r\n";
  std::unique_ptr<TComponent> c(TextToComponent(text, nullptr));
  auto* g = dynamic_cast<TGadget*>(c.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Caption(), "one two\tthree");
  EXPECT_EQ(g->Count(), 16);
  EXPECT_EQ(g->Ratio(), 2.0);
  EXPECT_TRUE(g->Options().Empty());
  EXPECT_EQ(g->ComponentCount(), 1);  // an unnamed nested object
}

TEST_F(FormFileTest, EveryFloatReadsBackAsItself) {
  const double values[] = {
      17830657899684750224.5,  // the shortest text has no point and no exponent
      1e15,
      123456789012345678.0,
      9223372036854775807.0,  // just beyond the largest 64-bit integer
      -9223372036854775808.0,
      1e19,
      -1e19,
      1e22,
      1.7976931348623157e308,
      -1.7976931348623157e308,
      1e308,
      2.2250738585072014e-308,  // the smallest normal
      2.2250738585072009e-308,  // the largest denormal
      4.9406564584124654e-324,  // the smallest denormal
      -4.9406564584124654e-324,
      -0.0,
      5.0,
      -42.0,
      0.1,
  };
  // Negative zero equals the starting value 0 under ==, so leaving it out as a default would read
  // back as positive zero; it has to be written.
  for (double value : values) {
    TGadget g(nullptr);
    g.SetName("G");
    g.SetRatio(value);
    const std::string text = ComponentToText(&g);
    SCOPED_TRACE(text);
    // A read error is caught inside the loop, so one bad value is reported and the remaining ones
    // are still tried.
    try {
      std::unique_ptr<TComponent> copy(TextToComponent(text, nullptr));
      const double read = dynamic_cast<TGadget*>(copy.get())->Ratio();
      // The bits are compared because == cannot tell -0.0 from 0.0.
      EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(value)) << read;
      EXPECT_EQ(ComponentToText(copy.get()), text);
    } catch (const EReadError& e) {
      ADD_FAILURE() << e.Message();
    }
  }
}

TEST_F(FormFileTest, AnIntegerBeyond64BitsReadsAsAFloatWhereAFloatIsRead) {
  // As earlier versions wrote such a value.
  std::unique_ptr<TComponent> c(TextToComponent("object G: TGadget\n  Ratio = -17830657899684750000\nend\n", nullptr));
  // Doubles between 2^63 and 2^64 lie 2048 apart. The number in the text and the one here differ
  // by 224.5 and are expected to land on the same double.
  EXPECT_EQ(dynamic_cast<TGadget*>(c.get())->Ratio(), -17830657899684750224.5);
  TComponent owner(nullptr);
  try {
    // The same digits are refused for Count, which takes an integer, and the half-read root must
    // not stay with the owner.
    TextToComponent("object A: TGadget\n  Count = 17830657899684750000\nend\n", &owner);
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Error reading A.Count: 17830657899684750000 is out of range (line 2)");
  }
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST_F(FormFileTest, UnresolvedReferenceStaysUnassigned) {
  // Without a third argument the unknown name is passed over and the read succeeds, unlike with
  // urRefuse in the next test.
  std::unique_ptr<TComponent> c(TextToComponent("object G: TGadget\n  Buddy = Elsewhere.Thing\nend\n", nullptr));
  EXPECT_EQ(dynamic_cast<TGadget*>(c.get())->Buddy(), nullptr);
}

// A reader that must not lose a reference refuses it with its line; one that names a
// component of the text still resolves.
TEST_F(FormFileTest, UnresolvedReferenceRefusedOnRequest) {
  // The reference sits in a nested object to show that the message names the component holding the
  // property, H, and the line of the property itself.
  const char* text = "object G: TGadget\n  object H: TGadget\n    Buddy = Elsewhere.Thing\n  end\nend\n";
  try {
    std::unique_ptr<TComponent> c(TextToComponent(text, nullptr, urRefuse));
    ADD_FAILURE() << "read";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Error reading H.Buddy: no component named Elsewhere.Thing (line 3)");
  }
  // H is declared after the property that names it, so the refusal has to wait until the whole
  // text has been read.
  std::unique_ptr<TComponent> c(
      TextToComponent("object G: TGadget\n  Buddy = H\n  object H: TGadget\n  end\nend\n", nullptr, urRefuse));
  EXPECT_EQ(dynamic_cast<TGadget*>(c.get())->Buddy(), c->FindComponent("H"));
}

TEST_F(FormFileTest, ReferenceToAComponentOfTheOwner) {
  TComponent module(nullptr);
  auto* session = new TGadget(&module);
  session->SetName("Session1");
  // Session1 is not in the text, so it can only be found among the components of the owner passed
  // in. That owner also frees the component read here, which is why nothing is deleted.
  TComponent* c = TextToComponent("object Q: TGadget\n  Buddy = Session1\nend\n", &module);
  EXPECT_EQ(dynamic_cast<TGadget*>(c)->Buddy(), session);
}

TEST_F(FormFileTest, BadFilesRaiseWithTheLineAndLeaveNothing) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"object A: TGadget\n  Count = 1\n", "Form file error on line 3: 'end' expected but end of file found"},
      {"object A: TGadget\n  Count = \n", "Form file error on line 3: property value expected but end of file found"},
      {"object A: TGadget\n  Caption = 'open\nend\n", "Form file error on line 2: unterminated string"},
      {"object A: TGadget\n  Blob = { 0A1 }\nend\n",
       "Form file error on line 2: binary data has an odd number of hexadecimal digits"},
      {"object A: TGadget\n  Blob = { 0A1", "Form file error on line 2: '}' expected but end of file found"},
      {"object A: TGadget\nend\nobject", "Form file error on line 3: end of file expected after the last 'end'"},
      {"thing A: TGadget\nend\n", "Form file error on line 1: 'object' expected but 'thing' found"},
      {"object A: TGadget\n  Count = 'x'\nend\n", "Error reading A.Count: integer expected (line 2)"},
      {"object A: TGadget\n  Count = 99999999999\nend\n", "Error reading A.Count: 99999999999 is out of range (line 2)"},
      {"object A: TGadget\n  Kind = gkNone\nend\n", "Error reading A.Kind: invalid property value (line 2)"},
      {"object A: TGadget\n  Options = [goFast, goNope]\nend\n",
       "Error reading A.Options: invalid set element goNope (line 2)"},
      {"object A: TGadget\n  Colour = 3\nend\n", "Error reading A.Colour: Property Colour does not exist (line 2)"},
      {"object A: TGadget\n  Lines.Strings = 'x'\nend\n", "Error reading A.Lines.Strings: list expected (line 2)"},
      {"object A: TGadget\n  OnPoke = Handler\nend\n",
       "Error reading A.OnPoke: Property OnPoke is an event; events are not stored (line 2)"},
      {"object A: TGadget\n  object B: TGadget\n  end\n  object b: TGadget\n  end\nend\n",
       "Error reading b: A component named b already exists (line 4)"},
      {"object A: TSpecialGadget\n  Fragile = -1\nend\n", "Error reading A.Fragile: negative (line 2)"},
      {"object 1A: TGadget\nend\n", "Form file error on line 1: identifier expected but '1A:' found"},
  };
  for (const Case& c : cases) {
    // A new owner for each case: its count shows that the failed root was detached, and gLive that
    // the gadgets already created were freed.
    TComponent owner(nullptr);
    try {
      TextToComponent(c.text, &owner);
      ADD_FAILURE() << c.text;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.text;
    }
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(gLive, 0) << c.text;
  }
}

TEST_F(FormFileTest, UnknownClassIsClassNotFound) {
  try {
    TextToComponent("object A: TGadget\n  object B: TWidget\n  end\nend\n", nullptr);
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class TWidget not found (line 2)");
  }
  EXPECT_EQ(gLive, 0);
}

TEST_F(FormFileTest, EveryTruncationFailsCleanly) {
  auto root = std::make_unique<TGadget>(nullptr);
  root->SetName("R");
  root->SetCaption("a 'quoted' text");
  root->blob = "binary";
  auto* child = new TGadget(root.get());
  child->SetName("C");
  child->Lines()->SetText("x\ny");
  const std::string text = ComponentToText(root.get());
  root.reset();
  // Cutting anywhere before the final "end" must fail; cutting in the trailing
  // line break still reads the whole object.
  const size_t lastEnd = text.rfind("end");
  // Length 0 is included, so an empty text must fail as well.
  for (size_t len = 0; len < text.size(); ++len) {
    TComponent owner(nullptr);
    // lastEnd + 3 is the length up to and including the final "end"; one character less leaves
    // "en", which closes nothing.
    if (len < lastEnd + 3) {
      EXPECT_THROW(TextToComponent(text.substr(0, len), &owner), EReadError) << len;
    } else {
      EXPECT_NO_THROW(TextToComponent(text.substr(0, len), &owner));
    }
  }
}

TEST_F(FormFileTest, FailingLoadedPassesItsErrorAndFreesEverything) {
  class Guard {
  public:
    // Takes the name out of the registry however the test is left, including by an exception, so
    // later tests do not find a class local to this one.
    ~Guard() { UnRegisterClass("TFailingGadget"); }
  } guard;
  struct TFailingGadget : TGadget {
    explicit TFailingGadget(TComponent* o) : TGadget(o) { failLoaded = true; }
  };
  RegisterClass("TFailingGadget", typeid(TFailingGadget), [](TComponent* o) -> TComponent* {
    return new TFailingGadget(o);
  });
  TComponent owner(nullptr);
  try {
    // Loaded runs once the whole tree is read, so A has finished its own when B throws. The
    // EDatabaseError arrives as it was thrown, not turned into a read error as a setter's failure
    // is, and both gadgets are still freed.
    TextToComponent("object A: TGadget\n  object B: TFailingGadget\n  end\nend\n", &owner);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "connect failed");
  }
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(loaded, (std::vector<std::string>{"A", "B"}));
}

// Text in any script is written as character numbers and reads back the same; files
// written in Windows-1252 (by earlier versions: #128..#255 and bytes in quotes) still
// read, as the same characters.
TEST_F(FormFileTest, TextInEveryScriptRoundTripsAndWindows1252FilesStillRead) {
  // The code page decides which bytes a caption holds, so it is fixed for the UTF-8 literals
  // below.
  hosttest::CodePageScope utf8(TCodePage::cpUtf8);
  const char* const texts[] = {
      "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e",           // Latin with accents
      "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",         // Greek
      "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", // Cyrillic
      "\xE4\xB8\xAD\xE6\x96\x87",                         // CJK
      "\xF0\x9F\x98\x80 ok",                              // emoji
      "cafe\xCC\x81",                                     // a combining mark
      "\xC2\x80\xC2\x9F",                                 // C1 controls
  };
  for (const char* text : texts) {
    TGadget g(nullptr);
    g.SetName("G");
    g.SetCaption(text);
    const std::string file = ComponentToText(&g);
    // #128 has to read as the euro sign for older files, as the first entry of old shows, so
    // U+0080 cannot be written as that number and its text is not pure ASCII.
    if (std::string_view(text) != "\xC2\x80\xC2\x9F") {  // ASCII but for C1 controls
      // The bytes are taken as unsigned because a plain char may be signed, and then bytes from
      // 0x80 up would be negative and pass.
      for (unsigned char b : file) EXPECT_LT(b, 0x80) << file;
    }
    std::unique_ptr<TComponent> back(TextToComponent(file, nullptr));
    EXPECT_EQ(dynamic_cast<TGadget*>(back.get())->Caption(), text) << file;
  }
  TGadget cjk(nullptr);
  cjk.SetCaption("\xE4\xB8\xAD");
  // One number stands for the whole character: 0x4E2D is 20013, not three numbers for its three
  // bytes.
  EXPECT_NE(ComponentToText(&cjk).find("Caption = #20013"), std::string::npos);

  // Quoted bytes that are not valid UTF-8 are taken as Windows-1252, where 80 is the euro sign, E2
  // 82 AC in UTF-8. Quoted bytes that are valid UTF-8, such as C3 A9, stay one character.
  const struct {
    const char* file;
    const char* caption;
  } old[] = {
      {"object G: TGadget\n  Caption = 'caf'#233' '#128\nend\n", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"object G: TGadget\n  Caption = 'caf\xE9 \x80'\nend\n", "caf\xC3\xA9 \xE2\x82\xAC"},  // bytes, no UTF-8
      {"object G: TGadget\n  Caption = 'caf\xC3\xA9'\nend\n", "caf\xC3\xA9"},                 // UTF-8 in quotes
  };
  for (const auto& c : old) {
    std::unique_ptr<TComponent> back(TextToComponent(c.file, nullptr));
    EXPECT_EQ(dynamic_cast<TGadget*>(back.get())->Caption(), c.caption) << c.file;
  }
}

TEST_F(FormFileTest, ACharacterTheCodePageCannotHoldFailsTheRead) {
  hosttest::CodePageScope windows1252(TCodePage::cpWindows1252);
  // Under this code page #233 becomes the single byte E9, where the UTF-8 test above gets two.
  std::unique_ptr<TComponent> latin(TextToComponent("object G: TGadget\n  Caption = 'caf'#233\nend\n", nullptr));
  EXPECT_EQ(dynamic_cast<TGadget*>(latin.get())->Caption(), "caf\xE9");
  try {
    // The read fails instead of putting a substitute in the caption, which would lose the
    // character unnoticed.
    std::unique_ptr<TComponent> c(TextToComponent("object G: TGadget\n  Caption = #20013\nend\n", nullptr));
    ADD_FAILURE() << "read a character Windows-1252 lacks";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(),
                 "Form file error on line 2: The character U+4E2D cannot be represented in windows-1252");
  }
}
