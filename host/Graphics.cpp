/*
 * Loads, resizes, copies and saves images, held either as pixels (BMP) or as the bytes of their
 * file format (EMF, ICO). Each format's reader checks the header against what the stream holds,
 * builds the new content in local variables, stores it only after the last check and then calls
 * Changed; a reader that rejects the data first puts the stream back where it was. TPicture owns
 * one graphic, picks its class from the first bytes or from a stored class name, and leaves the
 * parsing to that class.
 */
#include "host/Graphics.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "host/FormFiles.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

namespace host {

EInvalidGraphic::~EInvalidGraphic() = default;

namespace {

// A square bitmap of this side has 32768 * 32768 = 2^30 pixels, and its 24-bit file of about 3 GiB
// still fits the 32-bit size fields that SaveToStream writes.
constexpr int kMaxSide = 32768;
// No payload kept as bytes may exceed this; a larger length is a damaged header.
constexpr uint64_t kMaxPayload = 256u << 20;

// Builds the value byte by byte, so neither the processor's byte order nor the alignment of p
// matters: 36 00 00 00 gives 54. Widening before the shift keeps a high last byte out of an int's
// sign bit.
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Negative when the position lies past the end, so callers compare with less-than.
int64_t Remaining(TStream& s) { return s.Size() - s.Position(); }

// True when exactly n bytes could be read.
bool ReadExact(TStream& s, void* buffer, int64_t n) { return n <= 0 || s.Read(buffer, n) == n; }

// Stored little-endian at offset 40 of the header, so the file holds the bytes 20 45 4D 46.
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// The shortest header the reader accepts, and the length SetSize writes.
constexpr size_t kEmfHeaderSize = 88;

}  // namespace

// ---- TGraphic -----------------------------------------------------------------

TGraphic::~TGraphic() = default;

// Runs once the new state is in place, so a handler already sees the new size and content. An
// exception from the handler reaches the caller, but the change stays.
void TGraphic::Changed() {
  if (OnChange) OnChange(this);
}

void TGraphic::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& FileName) const {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

// ---- TBitmap ------------------------------------------------------------------

TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int NewWidth, int NewHeight) {
  // Checked before the multiplication below, where a negative side would turn into a huge size_t.
  if (NewWidth < 0 || NewHeight < 0 || NewWidth > kMaxSide || NewHeight > kMaxSide)
    throw EInvalidGraphic(Format("Invalid bitmap size %d x %d", {NewWidth, NewHeight}));
  // Allocated before any member changes, so running out of memory leaves the bitmap as it was. The
  // zero fill supplies the black of new pixels.
  std::vector<TColor> pixels(static_cast<size_t>(NewWidth) * static_cast<size_t>(NewHeight), 0);
  // Copies only the overlapping rectangle, because the index of a pixel depends on the width. From
  // 4 x 2 to 2 x 3, pixel (1, 1) moves from index 5 to index 3, and row 2 stays black.
  for (int y = 0; y < std::min(height_, NewHeight); ++y)
    for (int x = 0; x < std::min(width_, NewWidth); ++x)
      pixels[static_cast<size_t>(y) * static_cast<size_t>(NewWidth) + static_cast<size_t>(x)] =
          pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
  pixels_ = std::move(pixels);
  width_ = NewWidth;
  height_ = NewHeight;
  Changed();
}

TColor TBitmap::Pixel(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= width_ || Y >= height_)
    throw EInvalidGraphic(Format("Pixel (%d, %d) lies outside the bitmap", {X, Y}));
  return pixels_[static_cast<size_t>(Y) * static_cast<size_t>(width_) + static_cast<size_t>(X)];
}

void TBitmap::SetPixel(int X, int Y, TColor Color) {
  if (X < 0 || Y < 0 || X >= width_ || Y >= height_)
    throw EInvalidGraphic(Format("Pixel (%d, %d) lies outside the bitmap", {X, Y}));
  // The mask keeps the top byte zero, as the 0x00BBGGRR layout requires.
  pixels_[static_cast<size_t>(Y) * static_cast<size_t>(width_) + static_cast<size_t>(X)] = Color & 0x00FFFFFF;
}

void TBitmap::Assign(TPersistent* Source) {
  if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    // Assigning a bitmap to itself changes nothing, so no change is signalled.
    if (b == this) return;
    width_ = b->width_;
    height_ = b->height_;
    pixels_ = b->pixels_;
    Changed();
    return;
  }
  TGraphic::Assign(Source);
}

void TBitmap::LoadFromStream(TStream& Stream) {
  const int64_t start = Stream.Position();
  // Never returns: it restores the position and throws, so the code after each check can rely on
  // what was checked.
  auto invalid = [&]() -> void {
    Stream.SetPosition(start);
    throw EInvalidGraphic("Bitmap image is not valid");
  };
  uint8_t head[54];
  // 54 bytes are the 14-byte file header plus the 40-byte basic info header.
  if (Remaining(Stream) < 54 || !ReadExact(Stream, head, 54)) invalid();
  if (head[0] != 'B' || head[1] != 'M') invalid();
  const uint32_t offBits = Get32(head + 10);
  const uint32_t infoSize = Get32(head + 14);
  const auto width = static_cast<int32_t>(Get32(head + 18));
  const auto rawHeight = static_cast<int32_t>(Get32(head + 22));
  const uint16_t planes = Get16(head + 26);
  const uint16_t bitCount = Get16(head + 28);
  const uint32_t compression = Get32(head + 30);
  // Longer info headers are accepted because they begin with the same 40 bytes. Limiting the depth
  // to 24 or 32 makes bitCount / 8 a whole 3 or 4 bytes.
  if (infoSize < 40 || planes != 1 || compression != 0 || (bitCount != 24 && bitCount != 32)) invalid();
  // Must come before the height is negated: the lowest int32_t has no positive counterpart.
  if (width < 0 || width > kMaxSide || rawHeight < -kMaxSide || rawHeight > kMaxSide) invalid();
  const bool topDown = rawHeight < 0;
  const int height = topDown ? -rawHeight : rawHeight;
  // Each row is padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16.
  const uint64_t rowBytes = ((static_cast<uint64_t>(width) * (bitCount / 8)) + 3) & ~uint64_t{3};
  const uint64_t dataSize = rowBytes * static_cast<uint64_t>(height);
  if (offBits < 14 + uint64_t{infoSize}) invalid();
  const int64_t available = Stream.Size() - start;
  // Done before the buffers are allocated, so a damaged header cannot ask for more file data than
  // the stream holds. The 64-bit sum cannot wrap.
  if (available < 0 || static_cast<uint64_t>(offBits) + dataSize > static_cast<uint64_t>(available)) invalid();

  // Jumps over whatever lies between the basic header and the pixels. Reading the rows then leaves
  // the position just after the image.
  Stream.SetPosition(start + offBits);
  std::vector<uint8_t> data(static_cast<size_t>(dataSize));
  if (!ReadExact(Stream, data.data(), static_cast<int64_t>(dataSize))) invalid();
  std::vector<TColor> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  const size_t step = bitCount / 8;
  for (int row = 0; row < height; ++row) {
    // A positive height means the file starts with the bottom row: with height 3, file rows 0, 1,
    // 2 become y = 2, 1, 0.
    const int y = topDown ? row : height - 1 - row;
    const uint8_t* p = data.data() + static_cast<size_t>(row) * rowBytes;
    // Pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is skipped. Taking p
    // afresh for each row steps over the padding.
    for (int x = 0; x < width; ++x, p += step)
      pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = RGB(p[2], p[1], p[0]);
  }
  width_ = width;
  height_ = height;
  pixels_ = std::move(pixels);
  Changed();
}

// Writes 24 bits per pixel, bottom-up, whatever form was loaded. A bitmap with a zero side gives
// just the 54-byte header, which LoadFromStream accepts.
void TBitmap::SaveToStream(TStream& Stream) const {
  // Width 2 gives (6 + 3) & ~3 = 8 bytes. At the largest size, 98304 * 32768 = 3221225472 still
  // fits 32 bits.
  const uint32_t rowBytes = (static_cast<uint32_t>(width_) * 3 + 3) & ~3u;
  const uint32_t dataSize = rowBytes * static_cast<uint32_t>(height_);
  // The zero fill also provides the row padding and the header fields not set below.
  std::vector<uint8_t> file(54 + static_cast<size_t>(dataSize), 0);
  uint8_t* h = file.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, 54 + dataSize);
  Put32(h + 10, 54);
  Put32(h + 14, 40);
  Put32(h + 18, static_cast<uint32_t>(width_));
  Put32(h + 22, static_cast<uint32_t>(height_));
  Put16(h + 26, 1);
  Put16(h + 28, 24);
  Put32(h + 34, dataSize);
  Put32(h + 38, 2835);  // 72 dots per inch
  Put32(h + 42, 2835);
  for (int y = 0; y < height_; ++y) {
    // The top row goes last: with height 3, y = 0 lands in file row 2.
    uint8_t* p = h + 54 + static_cast<size_t>(height_ - 1 - y) * rowBytes;
    for (int x = 0; x < width_; ++x) {
      // Blue sits in bits 16 to 23, so shifting down from there gives the file's order: 0x00112233
      // is written as 11 22 33.
      TColor c = pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
      *p++ = static_cast<uint8_t>(c >> 16);
      *p++ = static_cast<uint8_t>(c >> 8);
      *p++ = static_cast<uint8_t>(c);
    }
  }
  Stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
}

// The copy gets the image but not the OnChange handler.
std::unique_ptr<TGraphic> TBitmap::Clone() const {
  auto copy = std::make_unique<TBitmap>();
  copy->width_ = width_;
  copy->height_ = height_;
  copy->pixels_ = pixels_;
  return copy;
}

// ---- TEncodedGraphic ------------------------------------------------------------

TEncodedGraphic::~TEncodedGraphic() = default;

// Goes through SetData, so the change is signalled even if there was nothing to clear.
void TEncodedGraphic::Clear() { SetData({}); }

void TEncodedGraphic::Assign(TPersistent* Source) {
  auto* other = dynamic_cast<TEncodedGraphic*>(Source);
  // Requires exactly the same class: Width and Height read the bytes at offsets of their own
  // format, so an icon must not take a metafile's bytes.
  if (other != nullptr && typeid(*other) == typeid(*this)) {
    if (other != this) SetData(other->data_);
    return;
  }
  TGraphic::Assign(Source);
}

void TEncodedGraphic::SaveToStream(TStream& Stream) const {
  if (!data_.empty()) Stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

// Checks nothing itself; callers pass bytes that fit the class. Taking them by value lets readers
// move their buffer in while Assign passes a copy.
void TEncodedGraphic::SetData(std::vector<uint8_t> Data) {
  data_ = std::move(Data);
  Changed();
}

// ---- TMetafile ------------------------------------------------------------------

TMetafile::~TMetafile() = default;

// The bounds include both edges, hence the + 1: left 0 and right 99 give 100. The 64-bit
// difference cannot overflow, and empty data or reversed bounds give 0.
int TMetafile::Width() const {
  if (Data().size() < kEmfHeaderSize) return 0;
  auto left = static_cast<int32_t>(Get32(Data().data() + 8));
  auto right = static_cast<int32_t>(Get32(Data().data() + 16));
  int64_t w = int64_t{right} - left + 1;
  return w > 0 && w <= INT32_MAX ? static_cast<int>(w) : 0;
}

// Works like Width on the top and bottom edges, at offsets 12 and 20.
int TMetafile::Height() const {
  if (Data().size() < kEmfHeaderSize) return 0;
  auto top = static_cast<int32_t>(Get32(Data().data() + 12));
  auto bottom = static_cast<int32_t>(Get32(Data().data() + 20));
  int64_t h = int64_t{bottom} - top + 1;
  return h > 0 && h <= INT32_MAX ? static_cast<int>(h) : 0;
}

// Builds the smallest file needed, a header record and an end record, 88 + 20 = 108 bytes. It
// bypasses LoadFromStream, so the fields must satisfy that reader's checks for a saved file to
// load again.
void TMetafile::SetSize(int NewWidth, int NewHeight) {
  if (NewWidth <= 0 || NewHeight <= 0 || NewWidth > kMaxSide || NewHeight > kMaxSide)
    throw EInvalidGraphic(Format("Invalid metafile size %d x %d", {NewWidth, NewHeight}));
  constexpr size_t kEofSize = 20;
  std::vector<uint8_t> d(kEmfHeaderSize + kEofSize, 0);
  Put32(d.data(), 1);  // EMR_HEADER
  Put32(d.data() + 4, kEmfHeaderSize);
  // Left and top stay 0 and the far edges are inclusive: a width of 640 is stored as 639, which
  // Width turns back into 640.
  Put32(d.data() + 16, static_cast<uint32_t>(NewWidth - 1));
  Put32(d.data() + 20, static_cast<uint32_t>(NewHeight - 1));
  // The frame in hundredths of a millimetre, at 96 dots per inch.
  Put32(d.data() + 32, static_cast<uint32_t>(NewWidth * 2540 / 96));
  // 96 units give 2540. The largest side gives 32768 * 2540 = 83230720, which fits an int.
  Put32(d.data() + 36, static_cast<uint32_t>(NewHeight * 2540 / 96));
  Put32(d.data() + 40, kEmfSignature);
  Put32(d.data() + 44, 0x10000);
  // LoadFromStream takes this field as the length of the whole metafile, so it must equal the
  // bytes stored.
  Put32(d.data() + 48, static_cast<uint32_t>(d.size()));
  Put32(d.data() + 52, 2);  // records: header and end
  Put16(d.data() + 56, 1);
  uint8_t* eof = d.data() + kEmfHeaderSize;
  Put32(eof, 14);  // EMR_EOF
  Put32(eof + 4, kEofSize);
  Put32(eof + 12, 16);
  // The end record closes with its own length repeated.
  Put32(eof + 16, kEofSize);
  SetData(std::move(d));
}

void TMetafile::LoadFromStream(TStream& Stream) {
  const int64_t start = Stream.Position();
  auto invalid = [&]() -> void {
    Stream.SetPosition(start);
    throw EInvalidGraphic("Metafile is not valid");
  };
  uint8_t head[kEmfHeaderSize];
  if (Remaining(Stream) < static_cast<int64_t>(kEmfHeaderSize) || !ReadExact(Stream, head, sizeof head)) invalid();
  const uint32_t type = Get32(head), size = Get32(head + 4), total = Get32(head + 48);
  // Together these give total >= size >= 88, so the subtraction below cannot wrap, and they bound
  // the allocation. Records after the header are kept without being examined.
  if (type != 1 || Get32(head + 40) != kEmfSignature || size < kEmfHeaderSize || total < size || total % 4 != 0 ||
      total > kMaxPayload || static_cast<int64_t>(total) > Stream.Size() - start)
    invalid();
  std::vector<uint8_t> d(total);
  std::memcpy(d.data(), head, sizeof head);
  if (!ReadExact(Stream, d.data() + sizeof head, static_cast<int64_t>(total - sizeof head))) invalid();
  SetData(std::move(d));
}

// ---- TIcon --------------------------------------------------------------------

TIcon::~TIcon() = default;

int TIcon::Width() const {
  // 22 bytes are the 6-byte file header and one 16-byte directory entry, whose first two bytes are
  // width and height. A byte cannot hold 256, so the format stores it as 0.
  if (Data().size() < 22) return 0;
  return Data()[6] == 0 ? 256 : Data()[6];
}

int TIcon::Height() const {
  if (Data().size() < 22) return 0;
  return Data()[7] == 0 ? 256 : Data()[7];
}

void TIcon::LoadFromStream(TStream& Stream) {
  const int64_t start = Stream.Position();
  auto invalid = [&]() -> void {
    Stream.SetPosition(start);
    throw EInvalidGraphic("Icon image is not valid");
  };
  const int64_t available = Stream.Size() - start;
  uint8_t head[6];
  if (available < 6 || !ReadExact(Stream, head, 6)) invalid();
  const uint16_t count = Get16(head + 4);
  if (Get16(head) != 0 || Get16(head + 2) != 1 || count == 0) invalid();
  // Two images give 6 + 2 * 16 = 38, the first offset where image data may start.
  const uint64_t dirEnd = 6 + uint64_t{count} * 16;
  if (static_cast<int64_t>(dirEnd) > available) invalid();
  std::vector<uint8_t> dir(static_cast<size_t>(dirEnd - 6));
  if (!ReadExact(Stream, dir.data(), static_cast<int64_t>(dir.size()))) invalid();
  uint64_t total = dirEnd;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = dir.data() + size_t{i} * 16;
    // Offsets count from the start of the icon file. Widening to 64 bits keeps offset + bytes from
    // wrapping.
    const uint64_t bytes = Get32(e + 8), offset = Get32(e + 12);
    if (bytes == 0 || offset < dirEnd) invalid();
    // The file ends where its furthest image ends, in whatever order they are stored: 100 bytes at
    // 38 and 50 at 138 give 188.
    total = std::max(total, offset + bytes);
  }
  if (total > kMaxPayload || static_cast<int64_t>(total) > available) invalid();
  std::vector<uint8_t> d(static_cast<size_t>(total));
  std::memcpy(d.data(), head, 6);
  std::memcpy(d.data() + 6, dir.data(), dir.size());
  // Copies everything after the directory as it stands, gaps between images included, so the
  // stored offsets stay valid.
  if (!ReadExact(Stream, d.data() + dirEnd, static_cast<int64_t>(total - dirEnd))) invalid();
  SetData(std::move(d));
}

// ---- TPicture -------------------------------------------------------------------

TPicture::~TPicture() = default;

// Signals that the held graphic was replaced; the graphic's own OnChange is separate.
void TPicture::Changed() {
  if (OnChange) OnChange(this);
}

void TPicture::SetGraphic(const TGraphic* Value) {
  // The clone is made before the old graphic is freed, so passing this picture's own graphic
  // works. Pointers obtained earlier from Graphic() become invalid.
  graphic_ = Value ? Value->Clone() : nullptr;
  Changed();
}

template <typename G>
G* TPicture::As() {
  if (auto* g = dynamic_cast<G*>(graphic_.get())) return g;
  // Drops the image held so far: calling Bitmap() on a picture with an icon loses the icon and
  // invalidates pointers to it.
  graphic_ = std::make_unique<G>();
  Changed();
  return static_cast<G*>(graphic_.get());
}

TBitmap* TPicture::Bitmap() { return As<TBitmap>(); }
TMetafile* TPicture::Metafile() { return As<TMetafile>(); }
TIcon* TPicture::Icon() { return As<TIcon>(); }

void TPicture::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    SetGraphic(nullptr);
  } else if (auto* p = dynamic_cast<TPicture*>(Source)) {
    if (p != this) SetGraphic(p->Graphic());
  } else if (auto* g = dynamic_cast<TGraphic*>(Source)) {
    SetGraphic(g);
  } else {
    TPersistent::Assign(Source);
  }
}

void TPicture::AssignTo(TPersistent* Dest) {
  // The destination's class decides whether it can take the graphic. An empty picture has nothing
  // to offer and goes to the base class.
  if (graphic_ && dynamic_cast<TGraphic*>(Dest)) {
    Dest->Assign(graphic_.get());
    return;
  }
  TPersistent::AssignTo(Dest);
}

void TPicture::LoadFromStream(TStream& Stream) {
  const int64_t start = Stream.Position();
  // 44 bytes reach to the end of the EMF signature, the furthest field needed. Shorter data is
  // fine for the other formats, as n is tested in each case.
  uint8_t head[44] = {};
  const int64_t n = Stream.Read(head, sizeof head);
  Stream.SetPosition(start);
  std::unique_ptr<TGraphic> g;
  // The cases cannot overlap: an icon begins with a zero word, while a metafile begins with 01 00.
  if (n >= 2 && head[0] == 'B' && head[1] == 'M')
    g = std::make_unique<TBitmap>();
  else if (n >= 4 && Get16(head) == 0 && Get16(head + 2) == 1)
    g = std::make_unique<TIcon>();
  else if (n >= 44 && Get32(head) == 1 && Get32(head + 40) == kEmfSignature)
    g = std::make_unique<TMetafile>();
  else
    throw EInvalidGraphic("Unsupported picture format");
  // Loading into a local graphic keeps the current one if the data is rejected.
  g->LoadFromStream(Stream);
  graphic_ = std::move(g);
  Changed();
}

void TPicture::SaveToStream(TStream& Stream) const {
  if (graphic_) graphic_->SaveToStream(Stream);
}

// The content alone decides the class; the file name's extension plays no part.
void TPicture::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TPicture::SaveToFile(const std::string& FileName) const {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

// A picture without a graphic, or with an empty one, reports no data. The writing function relies
// on that, since it uses graphic_ without a test.
void TPicture::DefineProperties(TFiler& Filer) {
  Filer.DefineBinaryProperty(
      "Data",
      [this](TStream& s) {
        uint8_t len = 0;
        s.ReadBuffer(&len, 1);
        std::string name(len, '\0');
        s.ReadBuffer(name.data(), len);
        std::unique_ptr<TGraphic> g;
        // The stored name must match exactly: "TIcon" is stored as the byte 05 and five letters. A
        // new graphic class needs a case here before its data can be read back.
        if (name == "TBitmap")
          g = std::make_unique<TBitmap>();
        else if (name == "TMetafile")
          g = std::make_unique<TMetafile>();
        else if (name == "TIcon")
          g = std::make_unique<TIcon>();
        else
          throw EInvalidGraphic(Format("Unknown graphic class %s", {name}));
        g->LoadFromStream(s);
        graphic_ = std::move(g);
        Changed();
      },
      [this](TStream& s) {
        std::string name = graphic_->ClassName();
        auto len = static_cast<uint8_t>(name.size());
        s.WriteBuffer(&len, 1);
        s.WriteBuffer(name.data(), len);
        graphic_->SaveToStream(s);
      },
      graphic_ && !graphic_->Empty());
}

}  // namespace host
