// Pictures and folders for the window tests.
#pragma once

#include "FileSizeLimit.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace gf::test {

// A JPEG picture of its own content: a gradient and noise, so that every picture
// differs and spans several sectors.
inline std::vector<uint8_t> MakeJpeg(int Seed, int Width = 320, int Height = 240) {
  QImage img(Width, Height, QImage::Format_RGB32);
  uint32_t r = 12345u + static_cast<uint32_t>(Seed) * 7919u;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      r = r * 1103515245u + 12345u;
      int n = static_cast<int>((r >> 16) & 63);
      img.setPixel(x, y, qRgb((x + Seed * 40 + n) & 255, (y * 2 + n) & 255, (Seed * 70 + n) & 255));
    }
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPG", 85);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

using TBytes = std::vector<uint8_t>;

inline void Append(TBytes& To, const TBytes& Bytes) {
  To.insert(To.end(), Bytes.begin(), Bytes.end());
}

// A chunk: its identifier, its little-endian size, its body. LIST and RIFF bodies begin
// with their type.
inline TBytes Chunk(const char* Id, const TBytes& Body) {
  TBytes b(Id, Id + 4);
  const auto size = static_cast<uint32_t>(Body.size());
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(size >> (8 * i)));
  Append(b, Body);
  if (Body.size() & 1)
    b.push_back(0);
  return b;
}

inline TBytes Typed(const char* Type, std::initializer_list<TBytes> Chunks) {
  TBytes b(Type, Type + 4);
  for (const TBytes& c : Chunks)
    Append(b, c);
  return b;
}

// An AVI of Frames video chunks of FrameBytes each, every byte its own (its offset
// mixed with its frame), so that a block saved twice or left out shows.
inline TBytes MakeAvi(int Frames, std::size_t FrameBytes) {
  TBytes movi = {'m', 'o', 'v', 'i'};
  for (int f = 0; f < Frames; ++f) {
    TBytes frame(FrameBytes);
    for (std::size_t i = 0; i < FrameBytes; ++i)
      frame[i] = static_cast<uint8_t>(i * 7 + static_cast<std::size_t>(f) * 31 + i / 512);
    Append(movi, Chunk("00dc", frame));
  }
  const TBytes hdrl =
      Typed("hdrl",
            {Chunk("avih", TBytes(56)),
             Chunk("LIST", Typed("strl", {Chunk("strh", TBytes(56)), Chunk("strf", TBytes(40))}))});
  return Chunk("RIFF",
               Typed("AVI ", {Chunk("LIST", hdrl), Chunk("LIST", movi),
                              Chunk("idx1", TBytes(16 * static_cast<std::size_t>(Frames)))}));
}

class TTempDir {
public:
  TTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "gf_ui_XXXXXX").string();
    Path = mkdtemp(tmpl.data());
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string Path;
};

inline std::vector<uint8_t> ReadFile(const std::string& Name) {
  std::ifstream f(Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  std::ofstream(Name, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
}

} // namespace gf::test
