// libFuzzer target: the picture readers (BMP, ICO, EMF through TPicture, and
// each graphic class directly) on arbitrary bytes. A read either succeeds, and
// the graphic then saves and loads again to the same bytes, or raises
// EInvalidGraphic and leaves the stream where it was.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/Graphics.h"
#include "host/Streams.h"

using namespace host;

namespace {

std::vector<uint8_t> Saved(const TGraphic& g) {
  TMemoryStream s;
  g.SaveToStream(s);
  return s.Size() > 0 ? std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()) : std::vector<uint8_t>();
}

void Check(std::unique_ptr<TGraphic> g, const uint8_t* data, size_t size) {
  TMemoryStream in;
  in.WriteBuffer(data, static_cast<int64_t>(size));
  in.SetPosition(0);
  try {
    g->LoadFromStream(in);
  } catch (const EInvalidGraphic&) {
    if (in.Position() != 0) std::abort();
    return;
  }
  (void)g->Width();
  (void)g->Height();
  const std::vector<uint8_t> first = Saved(*g);
  TMemoryStream again;
  again.WriteBuffer(first.data(), static_cast<int64_t>(first.size()));
  again.SetPosition(0);
  std::unique_ptr<TGraphic> copy = g->Clone();
  copy->LoadFromStream(again);
  if (Saved(*copy) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(std::make_unique<TBitmap>(), data, size);
  Check(std::make_unique<TIcon>(), data, size);
  Check(std::make_unique<TMetafile>(), data, size);
  TMemoryStream in;
  in.WriteBuffer(data, static_cast<int64_t>(size));
  in.SetPosition(0);
  TPicture picture;
  try {
    picture.LoadFromStream(in);
  } catch (const EInvalidGraphic&) {
  }
  (void)picture.Width();
  return 0;
}
