// Build step: turns the window icon, icons/32x32.png (8-bit RGBA, as
// scripts/make_icons.py draws it), into the C++ source of its 4,096 pixel
// bytes, app_config::kIconRgba.
//
// Usage: embed_icon ICON.png OUTPUT.cpp
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSide = 32;
// Bytes in one unpacked row: 32 pixels of 4 bytes each, so 128.
constexpr size_t kRow = kSide * 4;

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "embed_icon: " << what << "\n";
  std::exit(1);
}

// Each byte is cast to unsigned char first, so a high byte such as 0x89 cannot sign-extend into
// the upper bits.
uint32_t be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The PNG's pixels, RGBA row after row; fails on anything but a 32 x 32
// 8-bit RGBA image without interlacing.
std::vector<unsigned char> pixels(const std::string& png) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) fail("not a PNG file");
  std::string idat;
  bool header = false;
  // Each chunk is a 4-byte length, 4-byte type, its data and a 4-byte CRC, hence the 12 extra
  // bytes.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(png, at);
    if (at + 12 + length > png.size()) fail("truncated chunk");
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    if (type == "IHDR") {
      // IHDR holds the width at 0, the height at 4, the bit depth at 8, the colour type at 9 (6 is
      // RGBA) and the interlace method at 12.
      if (length != 13 || be32(data, 0) != kSide || be32(data, 4) != kSide || data[8] != 8 || data[9] != 6 ||
          data[12] != 0)
        fail("the window icon must be a 32 x 32 8-bit RGBA PNG without interlacing");
      header = true;
    } else if (type == "IDAT") {
      // IDAT chunks form one zlib stream only once they are joined in order.
      idat += data;
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (!header || idat.empty()) fail("no image header or data");

  // Each decoded row starts with a filter byte, so 32 rows of 129 bytes give 4,128 bytes.
  std::vector<unsigned char> raw(kSide * (kRow + 1));
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      size != raw.size())
    fail("the image data does not decode to 32 rows");

  // Undo each row's filter (none, sub, up, average, Paeth).
  std::vector<unsigned char> out(kSide * kRow);
  for (size_t y = 0; y < kSide; ++y) {
    const unsigned char filter = raw[y * (kRow + 1)];
    const unsigned char* in = &raw[y * (kRow + 1) + 1];
    unsigned char* row = &out[y * kRow];
    // The first row has no row above, so b and c read as 0.
    const unsigned char* up = y ? &out[(y - 1) * kRow] : nullptr;
    for (size_t x = 0; x < kRow; ++x) {
      // a is the same channel one pixel left, b the byte above, c the byte above-left.
      const int a = x >= 4 ? row[x - 4] : 0, b = up ? up[x] : 0, c = up && x >= 4 ? up[x - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        // The sum is taken as int before halving, e.g. a = 200, b = 100 gives 150.
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // Ties go to a, then b. For example, a = 10, b = 20, c = 15 gives p = 15, pa = 5, pb =
          // 5, pc = 0, so c.
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: fail("unknown row filter");
      }
      // The cast wraps the sum modulo 256.
      row[x] = static_cast<unsigned char>(in[x] + predicted);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: embed_icon ICON.png OUTPUT.cpp");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) fail(std::string("cannot read ") + argv[1]);
  std::stringstream png;
  png << in.rdbuf();
  const std::vector<unsigned char> rgba = pixels(png.str());

  std::ostringstream cpp;
  cpp << "// The 32 x 32 RGBA window icon, generated from icons/32x32.png by tools/embed_icon.cpp.\n"
      << "#include \"app_config.h\"\n\nnamespace app_config {\n\nconst unsigned char kIconRgba[4096] = {\n";
  for (size_t i = 0; i < rgba.size(); ++i) {
    // Sixteen values per line, with a comma after all but the last.
    cpp << (i % 16 == 0 ? "    " : " ") << static_cast<int>(rgba[i]) << (i + 1 < rgba.size() ? "," : "");
    if (i % 16 == 15) cpp << "\n";
  }
  cpp << "};\n\n}  // namespace app_config\n";
  // A failed decode has already exited, so it never truncates an existing output file.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  if (!(out << cpp.str())) fail(std::string("cannot write ") + argv[2]);
  return 0;
}
