/*
 * Checks that bitmaps, icons and metafiles are saved to and loaded from streams, and that a
 * picture picks the right kind from the data alone. Helpers build small files byte by byte, so a
 * test can damage one field at a known offset and expect a clean refusal. Loading starts at the
 * current stream position, so streams are rewound after writing. The last test publishes a
 * component that holds a picture and sends it through form text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/Exceptions.h"
#include "host/FormFiles.h"
#include "host/Graphics.h"
#include "host/Properties.h"
#include "host/Streams.h"

using namespace host;

namespace {

// Copies the whole content of the stream, whatever its position, and leaves that position alone.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// Writes the low byte first, as these formats expect: 54 becomes 36 00 00 00 in hexadecimal. It
// overwrites and does not grow the vector, so at + 3 must lie inside it.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}

// A 2 x 2 BMP with 32 bits per pixel, rows stored from the top.
std::vector<uint8_t> TopDown32() {
  // 54 bytes of headers, then 2 x 2 pixels of 4 bytes each, 70 bytes in all.
  std::vector<uint8_t> f(54 + 16, 0);
  f[0] = 'B';
  f[1] = 'M';
  Put32(f, 2, static_cast<uint32_t>(f.size()));
  Put32(f, 10, 54);
  Put32(f, 14, 40);
  Put32(f, 18, 2);
  // A negative height marks rows stored from the top; -2 goes in as FE FF FF FF.
  Put32(f, 22, static_cast<uint32_t>(-2));
  f[26] = 1;
  f[28] = 32;
  const uint8_t px[16] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 1, 2, 3, 0};  // BGRX
  std::memcpy(f.data() + 54, px, sizeof px);
  return f;
}

// An ICO file with one 16 x 16 image of 40 bytes.
std::vector<uint8_t> Icon16() {
  // 6 bytes of header, 16 for the one directory entry and 40 of filler as the image. The entry
  // gives size 40 and offset 22, which together end exactly at the 62 bytes of the file.
  std::vector<uint8_t> f(6 + 16 + 40, 0xAB);
  const uint8_t head[22] = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
  std::memcpy(f.data(), head, sizeof head);
  return f;
}

// Writing leaves the position at the end, so the stream is rewound for the loader.
std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

}  // namespace

TEST(BitmapTest, SavesAs24BitBmpAndReadsBack) {
  TBitmap b;
  b.SetSize(3, 2);
  b.SetPixel(0, 0, RGB(255, 0, 0));
  b.SetPixel(2, 1, RGB(1, 2, 3));
  TMemoryStream s;
  b.SaveToStream(s);
  std::vector<uint8_t> f = Bytes(s);
  // The file has 54 + 24 = 78 bytes. Row 1 is stored first, so pixel (2, 1) sits at 54 + 2 * 3 =
  // 60, and row 0 starts at 54 + 12 = 66.
  const size_t rowBytes = 12;  // 9 bytes padded to 4
  ASSERT_EQ(f.size(), 54 + 2 * rowBytes);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[28], 24);
  // Bottom-up: the last row of the image comes first, pixels as blue, green, red.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54 + 6, f.begin() + 54 + 9), (std::vector<uint8_t>{3, 2, 1}));
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54 + 12, f.begin() + 54 + 15), (std::vector<uint8_t>{0, 0, 255}));

  // Saving left the position at the end, so these bytes follow the image. The loader has to stop
  // in front of them, at 78, so that a caller can read on.
  s.WriteBuffer("tail", 4);
  s.SetPosition(0);
  TBitmap back;
  back.LoadFromStream(s);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(f.size()));  // left after the image
  EXPECT_EQ(back.Width(), 3);
  EXPECT_EQ(back.Pixel(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(back.Pixel(2, 1), RGB(1, 2, 3));
  // Never set, so it shows that SetSize starts with zeroed pixels.
  EXPECT_EQ(back.Pixel(1, 1), 0u);
  EXPECT_THROW(back.Pixel(3, 0), EInvalidGraphic);
}

TEST(BitmapTest, Reads32BitTopDown) {
  auto s = StreamOf(TopDown32());
  TBitmap b;
  b.LoadFromStream(*s);
  ASSERT_EQ(b.Height(), 2);
  // The first stored pixel is 0, 0, 255 in the order blue, green, red, hence pure red. The last
  // one, 1, 2, 3, reads as RGB(3, 2, 1), and the fourth byte of each pixel has no part in the
  // colour.
  EXPECT_EQ(b.Pixel(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(b.Pixel(1, 1), RGB(3, 2, 1));
}

TEST(BitmapTest, InvalidDataChangesNothing) {
  // Starts from a valid file each time, so a case differs only in the four bytes from the given
  // offset. For the signature, 0x4D42 ^ 0x0101 is 0x4C43, which turns the letters BM into CL.
  auto with = [](size_t at, uint32_t value) {
    std::vector<uint8_t> f = TopDown32();
    Put32(f, at, value);
    return f;
  };
  std::vector<uint8_t> truncated = TopDown32();
  // Keeps the full headers but only 6 of the 16 pixel bytes.
  truncated.resize(60);
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {'B', 'M'},
      truncated,
      with(0, 0x0000'4D42 ^ 0x0101),  // signature
      with(28, 8),                     // 8 bits per pixel
      with(30, 1),                     // compressed
      with(18, 0x7FFF'FFFF),           // absurd width
      with(22, 0x8000'0000),           // absurd height
      with(10, 0xFFFF'FFF0),           // pixel data beyond the stream
      with(14, 0xFFFF'FFF0),           // info header larger than the offset
      with(14, 0xFFFF'FFF5),           // the same, where 14 + size wraps to 3
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TBitmap b;
    // A recognisable old content: after the failed load the width must still be 1, and the stream
    // must be back where it started.
    b.SetSize(1, 1);
    auto s = StreamOf(cases[i]);
    try {
      b.LoadFromStream(*s);
      ADD_FAILURE() << i;
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Bitmap image is not valid");
    }
    EXPECT_EQ(b.Width(), 1) << i;
    EXPECT_EQ(s->Position(), 0) << i;
  }
}

TEST(PictureTest, RecognisesEachFormat) {
  TMetafile meta;
  meta.SetSize(120, 80);
  TMemoryStream emf;
  meta.SaveToStream(emf);
  emf.SetPosition(0);
  auto ico = StreamOf(Icon16());
  TBitmap bmp;
  bmp.SetSize(4, 4);
  TMemoryStream bm;
  bmp.SaveToStream(bm);
  bm.SetPosition(0);

  TPicture p;
  p.LoadFromStream(emf);
  // Graphic() is used to look at the kind because it does not change it. Asking for Bitmap() would
  // replace a graphic of another kind with an empty bitmap.
  ASSERT_NE(dynamic_cast<TMetafile*>(p.Graphic()), nullptr);
  EXPECT_EQ(p.Width(), 120);
  EXPECT_EQ(p.Height(), 80);
  p.LoadFromStream(*ico);
  ASSERT_NE(dynamic_cast<TIcon*>(p.Graphic()), nullptr);
  EXPECT_EQ(p.Width(), 16);
  // The icon keeps the bytes of the file as they were, filler included.
  EXPECT_EQ(p.Icon()->Data(), Icon16());
  p.LoadFromStream(bm);
  EXPECT_EQ(p.Bitmap()->Width(), 4);

  // A signature of none of the three formats. The bitmap loaded before has to survive the refusal.
  auto junk = StreamOf({'G', 'I', 'F', '8', '9', 'a'});
  try {
    p.LoadFromStream(*junk);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Unsupported picture format");
  }
  EXPECT_EQ(p.Bitmap()->Width(), 4);  // unchanged
}

TEST(PictureTest, DamagedIconAndMetafile) {
  std::vector<uint8_t> icon = Icon16();
  // Offset 18 holds the start of the image within the file; 1000 lies far behind its 62 bytes.
  Put32(icon, 18, 1000);  // image beyond the file
  auto s = StreamOf(icon);
  TIcon i;
  EXPECT_THROW(i.LoadFromStream(*s), EInvalidGraphic);
  EXPECT_TRUE(i.Empty());

  TMetafile meta;
  meta.SetSize(10, 10);
  TMemoryStream m;
  meta.SaveToStream(m);
  std::vector<uint8_t> bytes = Bytes(m);
  Put32(bytes, 48, 0x7FFF'FFF0);  // claims to be huge
  auto bad = StreamOf(bytes);
  TMetafile other;
  try {
    other.LoadFromStream(*bad);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Metafile is not valid");
  }
}

TEST(PictureTest, AssignAndKindSwitch) {
  TPicture p;
  p.Metafile()->SetSize(5, 5);
  TBitmap* b = p.Bitmap();  // replaces the metafile with an empty bitmap
  EXPECT_TRUE(b->Empty());
  b->SetSize(2, 2);
  b->SetPixel(1, 1, RGB(9, 9, 9));

  TPicture copy;
  copy.Assign(&p);
  // Assign makes a graphic of its own, so the two pictures do not share one object and can be
  // changed or freed separately.
  ASSERT_NE(copy.Graphic(), p.Graphic());
  EXPECT_EQ(copy.Bitmap()->Pixel(1, 1), RGB(9, 9, 9));

  TBitmap target;
  target.Assign(&p);  // a picture holding a bitmap gives it
  EXPECT_EQ(target.Pixel(1, 1), RGB(9, 9, 9));
  TMetafile wrong;
  // The picture holds a bitmap, and there is no conversion from that to a metafile.
  EXPECT_THROW(wrong.Assign(&p), EConvertError);
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Graphic(), nullptr);
}

namespace {

// Holds the picture by value and publishes only a getter, so the reader loads into the existing
// picture.
class TImageHolder : public TComponent {
public:
  using TComponent::TComponent;
  TPicture* Picture() { return &picture_; }

private:
  TPicture picture_;
};

const bool gImagePublished = [] {
  TPublisher<TImageHolder, TComponent>().Persistent("Picture", &TImageHolder::Picture);
  RegisterClass<TImageHolder>();
  return true;
}();

}  // namespace

TEST(PictureTest, TravelsThroughAFormFile) {
  TImageHolder holder(nullptr);
  holder.SetName("Image1");
  std::string empty = ComponentToText(&holder);
  // A picture without a graphic writes no entry at all.
  EXPECT_EQ(empty.find("Picture"), std::string::npos);
  TBitmap* b = holder.Picture()->Bitmap();
  b->SetSize(2, 1);
  b->SetPixel(1, 0, RGB(200, 100, 50));
  const std::string text = ComponentToText(&holder);
  // The data starts with a length byte, 07, and the seven letters of the class name. This tells
  // the reader which graphic to create before the image itself begins with BM.
  EXPECT_NE(text.find("Picture.Data = {\n    07544269746D6170424D"), std::string::npos) << text;  // "\7TBitmapBM"
  std::unique_ptr<TComponent> read(TextToComponent(text, nullptr));
  auto* copy = dynamic_cast<TImageHolder*>(read.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Picture()->Bitmap()->Pixel(1, 0), RGB(200, 100, 50));
}
