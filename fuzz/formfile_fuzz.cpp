// libFuzzer target: the form-file reader on arbitrary texts, with one registered
// class that publishes a property of every kind, holds a string list, a picture
// and binary data, and nests. Any input either reads (and then writes back and
// reads again to the same text) or fails with EReadError or EClassNotFound; no
// component may outlive a failed read.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/Classes.h"
#include "host/Exceptions.h"
#include "host/FormFiles.h"
#include "host/Graphics.h"
#include "host/Properties.h"
#include "host/Streams.h"

using namespace host;

namespace {

enum TFuzzKind : uint8_t { fkOne, fkTwo, fkThree };
enum TFuzzOption : uint8_t { foA, foB, foC };
using TFuzzOptions = TSet<TFuzzOption>;

int gLive = 0;

class TFuzzThing : public TComponent {
public:
  explicit TFuzzThing(TComponent* owner) : TComponent(owner), lines_(new TStringList), picture_(new TPicture) {
    ++gLive;
  }
  ~TFuzzThing() override { --gLive; }

  int32_t count = 0;
  bool enabled = true;
  std::string caption;
  double ratio = 0;
  TFuzzKind kind = fkOne;
  TFuzzOptions options;
  TFuzzThing* buddy = nullptr;
  std::string blob;

  void SetBuddy(TFuzzThing* v) {
    if (buddy) buddy->RemoveFreeNotification(this);
    if (v) v->FreeNotification(this);
    buddy = v;
  }
  TStringList* Lines() const { return lines_.get(); }
  TPicture* Picture() const { return picture_.get(); }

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
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opRemove && c == buddy) buddy = nullptr;
  }

private:
  std::unique_ptr<TStringList> lines_;
  std::unique_ptr<TPicture> picture_;
};

const bool gRegistered = [] {
  TPublisher<TFuzzThing, TComponent>()
      .Integer("Count", [](TFuzzThing& t) { return t.count; }, [](TFuzzThing& t, int32_t v) { t.count = v; }, 0)
      .Boolean("Enabled", [](TFuzzThing& t) { return t.enabled; }, [](TFuzzThing& t, bool v) { t.enabled = v; }, true)
      .String("Caption", [](TFuzzThing& t) { return t.caption; },
              [](TFuzzThing& t, const std::string& v) { t.caption = v; })
      .Float("Ratio", [](TFuzzThing& t) { return t.ratio; }, [](TFuzzThing& t, double v) { t.ratio = v; })
      .Enum<TFuzzKind>("Kind", [](TFuzzThing& t) { return t.kind; }, [](TFuzzThing& t, TFuzzKind v) { t.kind = v; },
                       {"fkOne", "fkTwo", "fkThree"}, fkOne)
      .Set<TFuzzOption>("Options", [](TFuzzThing& t) { return t.options; },
                        [](TFuzzThing& t, TFuzzOptions v) { t.options = v; }, {"foA", "foB", "foC"}, TFuzzOptions{})
      .Component<TFuzzThing>("Buddy", [](TFuzzThing& t) { return t.buddy; }, &TFuzzThing::SetBuddy)
      .Persistent("Lines", &TFuzzThing::Lines)
      .Persistent("Picture", &TFuzzThing::Picture);
  RegisterClass<TFuzzThing>();
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TComponent owner(nullptr);
  TComponent* read = nullptr;
  try {
    read = TextToComponent(text, &owner);
  } catch (const EReadError&) {
  } catch (const EClassNotFound&) {
  }
  if (!read) {
    if (owner.ComponentCount() != 0 || gLive != 0) std::abort();
    return 0;
  }
  // What was read writes out and reads back to the same text.
  std::string first;
  try {
    first = ComponentToText(read);
  } catch (const EWriteError&) {
    return 0;  // e.g. a float the text form cannot hold
  }
  TComponent again(nullptr);
  TComponent* copy = TextToComponent(first, &again);
  if (ComponentToText(copy) != first) std::abort();
  return 0;
}
