#pragma once
// Pictures: TBitmap (pixels, stored as a Windows BMP file, 24 bits per pixel),
// TMetafile (an enhanced metafile, EMF, kept as its bytes), TIcon (an icon
// resource file, ICO, kept as its bytes) and TPicture, which holds one of them
// and tells them apart by the first bytes of a stream. Nothing here draws.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Classes.h"
#include "host/Exceptions.h"
#include "host/HostExport.h"

namespace host {

QDB_HOST_EXCEPTION(EInvalidGraphic, Exception);

// A colour as the host stores it: 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) noexcept {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

class QDB_API TGraphic : public TPersistent {
public:
  ~TGraphic() override;
  virtual bool Empty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Reads one image from the stream's position and leaves the position after it.
  // Data that is not a valid image raises EInvalidGraphic and changes nothing.
  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void SaveToStream(TStream& Stream) const = 0;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;
  // A new graphic of the same class holding the same image.
  virtual std::unique_ptr<TGraphic> Clone() const = 0;

  TNotifyEvent OnChange;

protected:
  void Changed();
};

class QDB_API TBitmap : public TGraphic {
public:
  TBitmap() = default;
  ~TBitmap() override;
  bool Empty() const override { return width_ == 0 || height_ == 0; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  // Resizes; pixels that stay keep their colour, new ones are black. Sizes
  // below 0 or above 32768 raise EInvalidGraphic.
  void SetSize(int NewWidth, int NewHeight);
  // A pixel outside the bitmap raises EInvalidGraphic.
  TColor Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);

  void Assign(TPersistent* Source) override;
  // Accepts uncompressed BMP files of 24 or 32 bits per pixel, bottom-up or top-down.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;
  std::unique_ptr<TGraphic> Clone() const override;

private:
  int width_ = 0;
  int height_ = 0;
  std::vector<TColor> pixels_;  // rows from the top
};

// A graphic kept as the bytes of its file format (metafiles, icons): the format's own
// reader checks them once when they are loaded; saving writes them back unchanged.
class QDB_API TEncodedGraphic : public TGraphic {
public:
  ~TEncodedGraphic() override;
  bool Empty() const override { return data_.empty(); }
  const std::vector<uint8_t>& Data() const noexcept { return data_; }
  void Clear();

  // Takes the bytes of a graphic of the same class; other sources follow the base.
  void Assign(TPersistent* Source) override;
  void SaveToStream(TStream& Stream) const override;

protected:
  // Replaces the bytes (already checked by the format's reader) and signals the change.
  void SetData(std::vector<uint8_t> Data);
  template <class T>
  std::unique_ptr<TGraphic> CloneAs() const {
    auto copy = std::make_unique<T>();
    copy->data_ = data_;
    return copy;
  }

private:
  std::vector<uint8_t> data_;
};

class QDB_API TMetafile : public TEncodedGraphic {
public:
  TMetafile() = default;
  ~TMetafile() override;
  // From the header's bounds rectangle, in device units.
  int Width() const override;
  int Height() const override;
  // Makes a metafile that draws nothing, with the given bounds.
  void SetSize(int NewWidth, int NewHeight);

  // Reads one EMF: its header record tells its length ("Metafile is not valid" otherwise).
  void LoadFromStream(TStream& Stream) override;
  std::unique_ptr<TGraphic> Clone() const override { return CloneAs<TMetafile>(); }
};

class QDB_API TIcon : public TEncodedGraphic {
public:
  TIcon() = default;
  ~TIcon() override;
  // Of the first image in the file.
  int Width() const override;
  int Height() const override;

  // Reads one ICO file: its directory tells its length ("Icon image is not valid" otherwise).
  void LoadFromStream(TStream& Stream) override;
  std::unique_ptr<TGraphic> Clone() const override { return CloneAs<TIcon>(); }
};

class QDB_API TPicture : public TPersistent {
public:
  TPicture() = default;
  ~TPicture() override;

  // nullptr when empty.
  TGraphic* Graphic() const noexcept { return graphic_.get(); }
  // Holds a copy of Value (nullptr empties the picture).
  void SetGraphic(const TGraphic* Value);
  // The graphic as that class; a picture holding another kind (or nothing) is
  // given a new empty one first, as the host does.
  TBitmap* Bitmap();
  TMetafile* Metafile();
  TIcon* Icon();
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }

  // From a TPicture, a TGraphic or nullptr (empties).
  void Assign(TPersistent* Source) override;
  // Recognises BMP, ICO and EMF data by their first bytes; other data raises
  // EInvalidGraphic "Unsupported picture format".
  void LoadFromStream(TStream& Stream);
  // Writes the graphic in its own format; nothing when empty.
  void SaveToStream(TStream& Stream) const;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;
  // Stored as the binary property "Data": the graphic's class name (one length
  // byte and the name) followed by the graphic.
  void DefineProperties(TFiler& Filer) override;

  TNotifyEvent OnChange;

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  template <typename G>
  G* As();
  void Changed();
  std::unique_ptr<TGraphic> graphic_;
};

}  // namespace host
